# Base-class tests: proppage. The test program publishes the page's dialog and title as a
# module does, so its symbols are exported for the runtime to find them.
list(APPEND PLATFORM_BASECLASSES_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/proppage_test.cpp
)
cmake_language(DEFER CALL set_target_properties platform_baseclasses_tests PROPERTIES ENABLE_EXPORTS ON)
