# Sources of the runtime's window area: window table, message queues, controls, dialogs, input.
list(APPEND PLATFORM_RUNTIME_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/controls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/input.cpp
)
