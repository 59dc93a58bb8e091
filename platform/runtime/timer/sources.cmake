# Sources of the runtime's timer area.
list(APPEND PLATFORM_RUNTIME_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/mmtimer.cpp
)
