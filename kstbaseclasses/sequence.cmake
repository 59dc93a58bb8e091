# The sequence-state records of the acquisition pins.
list(APPEND KST_BASECLASSES_SOURCES ${CMAKE_CURRENT_LIST_DIR}/kaisequencestate.cpp)
