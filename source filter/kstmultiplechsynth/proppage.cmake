# The synthesizer's property page; its dialog template and title string live in the module's
# resource directory (strings.cmake), which the module links directly.
add_library(kstmultiplechsynth_proppage STATIC ${CMAKE_CURRENT_LIST_DIR}/kstmuchsynthproppage.cpp)
set_target_properties(kstmultiplechsynth_proppage PROPERTIES POSITION_INDEPENDENT_CODE ON)
# Included as "kstmuchsynthproppage.h".
target_include_directories(kstmultiplechsynth_proppage PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(kstmultiplechsynth_proppage PUBLIC kai_common platform_baseclasses platform_runtime
                                                         kairon_public_headers)
