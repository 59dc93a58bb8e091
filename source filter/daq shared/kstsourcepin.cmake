# The source output pin of the acquisition filters.
list(APPEND DAQ_SHARED_SOURCES ${CMAKE_CURRENT_LIST_DIR}/kstsourcepin.cpp)
