# The synthesizer filter: the engine specialised for the synthesizer board; linked into the module.
add_library(kstmultiplechsynth_filter STATIC
  ${CMAKE_CURRENT_LIST_DIR}/kstmultiplechsynth.cpp
)
set_target_properties(kstmultiplechsynth_filter PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Included as "kstmultiplechsynth.h". The string identifiers come from the same folder; the
# string table itself (kst_synth_strings) is linked by whoever links the filter.
target_include_directories(kstmultiplechsynth_filter PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kstmultiplechsynth_filter PUBLIC kstmultiplechsynth_channel kstmultiplechsynth_board daq_shared
                      kst_baseclasses kai_common kairon_public_headers platform_baseclasses platform_runtime)
