# Warnings and sanitizer builds shared by every target.
option(KST_WERROR "Treat warnings as errors" OFF)
set(KST_SANITIZE "" CACHE STRING "Sanitizers: empty, 'address,undefined' or 'thread'")

add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
if(KST_WERROR)
  add_compile_options(-Werror)
endif()

if(KST_SANITIZE)
  add_compile_options(-fsanitize=${KST_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${KST_SANITIZE})
  add_compile_definitions(KST_SANITIZER_BUILD=1)
  if(KST_SANITIZE MATCHES "thread")
    add_compile_definitions(KST_TSAN_BUILD=1)
  endif()
endif()

# Registers a GoogleTest executable with CTest. LABELS "threaded" marks suites that the
# ThreadSanitizer run covers.
function(kst_add_gtest target)
  cmake_parse_arguments(ARG "" "" "LABELS" ${ARGN})
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  if(ARG_LABELS)
    # The discovery script flattens its PROPERTIES into one list, which would split a label list
    # ("host;threaded" arriving as LABELS host plus a stray property): the labels are set by a
    # file CTest reads after the discovered tests, over the list of names discovery leaves.
    set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
    file(WRITE "${labels_file}"
         "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
  endif()
endfunction()
