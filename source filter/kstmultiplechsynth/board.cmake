# The synthesizer board, its block timer, its noise generator and its signal values; linked into
# the module.
add_library(kstmultiplechsynth_board STATIC
  ${CMAKE_CURRENT_LIST_DIR}/multiplechsynth.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kstmuchsynthtimer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/synthnoise.cpp
  ${CMAKE_CURRENT_LIST_DIR}/synthsignal.cpp
)
set_target_properties(kstmultiplechsynth_board PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Included as "multiplechsynth.h", "kstmuchsynthtimer.h".
target_include_directories(kstmultiplechsynth_board PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kstmultiplechsynth_board PUBLIC daq_shared kai_common platform_baseclasses platform_runtime)
# The noise kernels must round exactly as the scalar formula: no fused multiply-add.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/synthnoise.cpp PROPERTIES COMPILE_OPTIONS "-ffp-contract=off")
