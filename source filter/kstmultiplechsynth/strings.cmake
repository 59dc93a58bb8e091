# The module's resource directory: the string table (English and German) and the property
# page's dialog template. An object library, so the exported directory is always linked into
# whoever uses it.
add_library(kst_synth_strings OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/kstmultiplechsynth_strings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kstmuchsynthproppage_dialog.cpp
)
set_target_properties(kst_synth_strings PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(kst_synth_strings PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kst_synth_strings PUBLIC platform_runtime)
