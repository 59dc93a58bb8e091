# Sources of the shared test fixtures.
list(APPEND TEST_SUPPORT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/classes_root.cpp
  ${CMAKE_CURRENT_LIST_DIR}/com_checks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/error_info.cpp
  ${CMAKE_CURRENT_LIST_DIR}/notify_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_modules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/temp_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_locale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/test_stream.cpp
)
