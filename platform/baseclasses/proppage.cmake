# Property page base class.
list(APPEND PLATFORM_BASECLASSES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/basepropertypage.cpp
)
