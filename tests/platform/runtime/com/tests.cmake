# Tests of the runtime's COM area.
list(APPEND PLATFORM_RUNTIME_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/guid_test.cpp
)
