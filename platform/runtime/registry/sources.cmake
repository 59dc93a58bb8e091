# Sources of the runtime's registry area.
list(APPEND PLATFORM_RUNTIME_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/regtext.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regkey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regstore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/processlayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regapi.cpp
)
