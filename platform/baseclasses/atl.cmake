# COM helper classes: counted strings, BSTR holder, smart pointer, connection points,
# class factories and server registration.
list(APPEND PLATFORM_BASECLASSES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/atl/kstring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/atl/combstr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/atl/connpoint.cpp
)
