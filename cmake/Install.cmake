# The install rules: programs, runtime and modules, and the SDK a client compiles against
# (headers, pkg-config file, CMake package config). Included after every layer is defined.
include(CMakePackageConfigHelpers)

kst_install_program(kst)
kst_install_program(kst-reg)
kst_install_private_library(kstmultiplechsynth)
kst_install_private_library(kstcomponents)

# The runtime is also the SDK's one library, so it is exported for find_package.
set_target_properties(platform_runtime PROPERTIES INSTALL_RPATH "${KST_LIBRARY_INSTALL_RPATH}" EXPORT_NAME runtime)
install(TARGETS platform_runtime EXPORT KaironKstTargets
        LIBRARY DESTINATION ${KST_INSTALL_PRIVATE_LIBDIR} COMPONENT runtime)
set_target_properties(kairon_public_headers PROPERTIES EXPORT_NAME headers)
install(TARGETS kairon_public_headers EXPORT KaironKstTargets)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/kairon/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kairon
        COMPONENT sdk FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/include/platform/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/platform
        COMPONENT sdk FILES_MATCHING PATTERN "*.h")

install(EXPORT KaironKstTargets NAMESPACE Kairon:: DESTINATION ${KST_INSTALL_CMAKEDIR} COMPONENT sdk)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KaironKstConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/KaironKstConfig.cmake INSTALL_DESTINATION ${KST_INSTALL_CMAKEDIR}
                              PATH_VARS KST_INSTALL_PRIVATE_LIBDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KaironKstConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KaironKstConfig.cmake ${PROJECT_BINARY_DIR}/KaironKstConfigVersion.cmake
        DESTINATION ${KST_INSTALL_CMAKEDIR} COMPONENT sdk)

# pkg-config: relocatable, its prefix found from where the file lies.
file(RELATIVE_PATH KST_PC_PREFIX_FROM_PCDIR "/${KST_INSTALL_PKGCONFIGDIR}" "/")
string(REGEX REPLACE "/$" "" KST_PC_PREFIX_FROM_PCDIR "${KST_PC_PREFIX_FROM_PCDIR}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kairon-kst.pc.in ${PROJECT_BINARY_DIR}/kairon-kst.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kairon-kst.pc DESTINATION ${KST_INSTALL_PKGCONFIGDIR} COMPONENT sdk)
