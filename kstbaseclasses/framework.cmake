# The filter framework: base and source filter, output pin, notification container, media
# type helpers.
list(APPEND KST_BASECLASSES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/kaibasefilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kaisourcefilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kaioutputpin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kaimediatype.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kstnotifyimpl.cpp
)
