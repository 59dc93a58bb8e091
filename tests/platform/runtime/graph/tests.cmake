# Tests of the runtime's graph area.
list(APPEND PLATFORM_RUNTIME_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/graph_test_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filtergraph_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filtermapper_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/variant_test.cpp
)
