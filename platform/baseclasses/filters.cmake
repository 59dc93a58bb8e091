# Filter base classes: CUnknown, CAMThread, filters, pins, allocators, queues, persistence.
list(APPEND PLATFORM_BASECLASSES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/unknown.cpp
  ${CMAKE_CURRENT_LIST_DIR}/amthread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mediatype.cpp
  ${CMAKE_CURRENT_LIST_DIR}/basefilter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/basepin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/enumpins.cpp
  ${CMAKE_CURRENT_LIST_DIR}/enummediatypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/outputpin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/inputpin.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mediasample.cpp
  ${CMAKE_CURRENT_LIST_DIR}/allocator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/outputqueue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/persiststream.cpp
)
