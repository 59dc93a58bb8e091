# Sources of the runtime's kernel area.
list(APPEND PLATFORM_RUNTIME_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/critical_section.cpp
  ${CMAKE_CURRENT_LIST_DIR}/format_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernel_object.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/locale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/message_format.cpp
  ${CMAKE_CURRENT_LIST_DIR}/module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/path_profile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sync_objects.cpp
  ${CMAKE_CURRENT_LIST_DIR}/system_messages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_conversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thread.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time.cpp
  ${CMAKE_CURRENT_LIST_DIR}/utf.cpp
)
