# The maker's filter category registration and the store snapshot of a registration.
list(APPEND KST_BASECLASSES_SOURCES ${CMAKE_CURRENT_LIST_DIR}/kstregister.cpp)
