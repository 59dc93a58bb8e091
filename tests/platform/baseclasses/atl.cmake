# Base-class tests: COM helper classes, connection points, class factories, registration,
# and filters on the base classes in the runtime's graph manager.
list(APPEND PLATFORM_BASECLASSES_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/comhelpers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connpoint_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/graphmanager_test.cpp
)
