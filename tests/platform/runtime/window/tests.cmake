# Tests of the runtime's window area, and the module whose dialog template they load.
list(APPEND PLATFORM_RUNTIME_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/controls_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialogs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/messages_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows_test.cpp
)

add_library(kst_window_testmodule MODULE ${CMAKE_CURRENT_LIST_DIR}/testmodule/dialogmodule.cpp)
target_include_directories(kst_window_testmodule PRIVATE ${PROJECT_SOURCE_DIR}/platform/include)
set_target_properties(kst_window_testmodule PROPERTIES PREFIX "")
list(APPEND PLATFORM_RUNTIME_TEST_DEPENDS kst_window_testmodule)
