# The acquisition engine. It builds on the maker's filter framework and the public client
# headers; the link is added once the library exists (this fragment is included before it).
list(APPEND DAQ_SHARED_SOURCES ${CMAKE_CURRENT_LIST_DIR}/kstdaq.cpp)
cmake_language(DEFER CALL target_link_libraries daq_shared PUBLIC kst_baseclasses kairon_public_headers)
