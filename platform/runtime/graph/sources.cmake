# Sources of the runtime's graph area: filter graph, filter mapper, category enumerator,
# monikers, property bags, bind contexts, VARIANT and SAFEARRAY functions.
list(APPEND PLATFORM_RUNTIME_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bindctx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/classes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/comobject.cpp
  ${CMAKE_CURRENT_LIST_DIR}/devenum.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filterdata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filtergraph.cpp
  ${CMAKE_CURRENT_LIST_DIR}/filtermapper.cpp
  ${CMAKE_CURRENT_LIST_DIR}/regutil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/variant.cpp
)
