# COM helper classes: counted strings, BSTR holder, smart pointers, connection points;
# class factories, module entry points and server registration.
list(APPEND PLATFORM_BASECLASSES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/atl/kstring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/atl/combstr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/atl/connpoint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server/classfactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/server/registration.cpp
)
