# Tests of the runtime's registry area.
list(APPEND PLATFORM_RUNTIME_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/registry_api_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/registry_store_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_layer_test.cpp
)
