# Base-class tests: filters.
list(APPEND PLATFORM_BASECLASSES_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/unknown_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/amthread_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_filters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filters_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graph_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mediatype_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/allocator_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/outputqueue_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/persiststream_test.cpp
)
