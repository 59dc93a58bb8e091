# Sources of the runtime's COM area.
list(APPEND PLATFORM_RUNTIME_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/apartment.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bstr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/classtable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/errorinfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filestream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/guid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memstream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streamcommon.cpp
  ${CMAKE_CURRENT_LIST_DIR}/taskmem.cpp
)
