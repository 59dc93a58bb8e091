# Tests of the runtime's COM area.
list(APPEND PLATFORM_RUNTIME_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/apartment_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bstr_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/classtable_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errorinfo_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filestream_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guid_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memstream_test.cpp
)
