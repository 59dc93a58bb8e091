# Tests of the runtime's kernel area.
list(APPEND PLATFORM_RUNTIME_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/basics_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/casefold_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filetime_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_message_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locale_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_profile_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resource_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf_test.cpp
)
# The live-thread count is declared beside the runtime's kernel sources.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp PROPERTIES
  INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/platform/runtime)

# A module with English, German and neutral strings and a message table, and a module
# without resources of its own that depends on it.
add_library(kernel_test_resources SHARED ${CMAKE_CURRENT_LIST_DIR}/test_resource_module.cpp)
target_include_directories(kernel_test_resources PRIVATE ${PROJECT_SOURCE_DIR}/platform/include)
add_library(kernel_test_dependent MODULE ${CMAKE_CURRENT_LIST_DIR}/test_dependent_module.cpp)
target_link_libraries(kernel_test_dependent PRIVATE kernel_test_resources)
target_include_directories(kernel_test_dependent PRIVATE ${PROJECT_SOURCE_DIR}/platform/include)
list(APPEND PLATFORM_RUNTIME_TEST_DEPENDS kernel_test_resources kernel_test_dependent)
