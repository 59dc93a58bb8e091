# Sources of the runtime's COM area.
list(APPEND PLATFORM_RUNTIME_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/guid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/taskmem.cpp
)
