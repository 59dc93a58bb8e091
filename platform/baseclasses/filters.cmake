# Filter base classes: CUnknown, CAMThread, filters, pins, allocators, queues, persistence.
list(APPEND PLATFORM_BASECLASSES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/unknown.cpp
  ${CMAKE_CURRENT_LIST_DIR}/amthread.cpp
)
