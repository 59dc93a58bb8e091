# The synthesizer's channel pin and its sample conversion kernels; linked into the module.
add_library(kstmultiplechsynth_channel STATIC
  ${CMAKE_CURRENT_LIST_DIR}/sampleconversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kstmuchsynthchannel.cpp
)
set_target_properties(kstmultiplechsynth_channel PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Included as "sampleconversion.h", "kstmuchsynthchannel.h".
target_include_directories(kstmultiplechsynth_channel PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kstmultiplechsynth_channel PUBLIC daq_shared kst_baseclasses kai_common kairon_public_headers
                      platform_baseclasses platform_runtime)
# The integer kernels must round exactly as the scalar formula: no fused multiply-add.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/sampleconversion.cpp PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
