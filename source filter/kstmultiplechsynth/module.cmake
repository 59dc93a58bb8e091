# The product: the in-process server module kstmultiplechsynth.so. It exports the four COM
# server entry points (and the resource directory of its string table); everything else stays
# inside, the static layers included.
add_library(kstmultiplechsynth MODULE
  ${CMAKE_CURRENT_LIST_DIR}/kstmultiplechsynth_module.cpp
  $<TARGET_OBJECTS:kst_synth_strings>
)
target_link_libraries(kstmultiplechsynth PRIVATE kstmultiplechsynth_filter kstmultiplechsynth_proppage
                      kstmultiplechsynth_channel kstmultiplechsynth_board daq_shared kst_baseclasses kai_common
                      kairon_public_headers platform_baseclasses platform_runtime)
# Unique symbols would pin the module in memory and defeat CoFreeUnusedLibraries.
target_compile_options(kstmultiplechsynth PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
target_link_options(kstmultiplechsynth PRIVATE -Wl,--exclude-libs,ALL
                    "-Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/kstmultiplechsynth_module.map")
set_property(TARGET kstmultiplechsynth APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/kstmultiplechsynth_module.map)
set_target_properties(kstmultiplechsynth PROPERTIES PREFIX "")
