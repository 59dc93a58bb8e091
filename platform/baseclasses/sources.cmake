# Sources of the base classes, one list per part.
include(${CMAKE_CURRENT_LIST_DIR}/filters.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/atl.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/proppage.cmake)
