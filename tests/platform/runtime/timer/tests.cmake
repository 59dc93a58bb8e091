# Tests of the runtime's timer area.
list(APPEND PLATFORM_RUNTIME_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mmtimer_test.cpp
)
# The manual test clock is declared beside the runtime's timer sources.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/mmtimer_test.cpp PROPERTIES
  INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/platform/runtime)
