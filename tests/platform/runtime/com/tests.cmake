# Tests of the runtime's COM area, and the server modules they load.
list(APPEND PLATFORM_RUNTIME_TEST_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/apartment_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bstr_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/classtable_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/comguard_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errorinfo_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filestream_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guid_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memstream_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/servermodule_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support_test.cpp
)

# A server module with one class; unique symbols would pin it in memory, so the unloading
# tests build it without them.
add_library(kst_com_testmodule MODULE ${CMAKE_CURRENT_LIST_DIR}/testmodule/testmodule.cpp)
target_link_libraries(kst_com_testmodule PRIVATE platform_runtime)
target_compile_options(kst_com_testmodule PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
set_target_properties(kst_com_testmodule PROPERTIES PREFIX "")

# A loadable module without the class-object entry point.
add_library(kst_com_noentry MODULE ${CMAKE_CURRENT_LIST_DIR}/testmodule/noentry.cpp)
target_include_directories(kst_com_noentry PRIVATE ${PROJECT_SOURCE_DIR}/platform/include)
set_target_properties(kst_com_noentry PROPERTIES PREFIX "")

list(APPEND PLATFORM_RUNTIME_TEST_DEPENDS kst_com_testmodule kst_com_noentry)
