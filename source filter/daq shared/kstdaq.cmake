# The acquisition engine, over the maker's filter framework and the public client headers.
list(APPEND DAQ_SHARED_SOURCES ${CMAKE_CURRENT_LIST_DIR}/kstdaq.cpp)
list(APPEND DAQ_SHARED_SOURCES ${CMAKE_CURRENT_LIST_DIR}/kstdaq_delivery.cpp)
list(APPEND DAQ_SHARED_SOURCES ${CMAKE_CURRENT_LIST_DIR}/kstdaq_sizes.cpp)
list(APPEND DAQ_SHARED_SOURCES ${CMAKE_CURRENT_LIST_DIR}/kstdaq_control.cpp)
list(APPEND DAQ_SHARED_SOURCES ${CMAKE_CURRENT_LIST_DIR}/kstdaq_persist.cpp)
