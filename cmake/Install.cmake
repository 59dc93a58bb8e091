# The install rules: programs, runtime and modules, and the SDK a client compiles against
# (headers, pkg-config file, CMake package config). Included after every layer is defined.
include(CMakePackageConfigHelpers)

kst_install_program(kst)
kst_install_program(kst-reg)
kst_install_private_library(kstmultiplechsynth)
kst_install_private_library(kstcomponents)

# The manual pages and the bash completion kst-docs generates (host/kst).
install(FILES ${PROJECT_BINARY_DIR}/share/man/man1/kst.1 ${PROJECT_BINARY_DIR}/share/man/man1/kst-reg.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
install(FILES ${PROJECT_BINARY_DIR}/share/bash-completion/completions/kst
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions COMPONENT runtime)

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

# The Debian package, from the same install rules: `cpack --config build/CPackConfig.cmake`.
# It packages the tree as built (cpack builds nothing first), stripped, with the dependencies
# dpkg-shlibdeps finds for the programs and libraries.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kairon-kst)
set(CPACK_PACKAGE_VENDOR "Kairon")
set(CPACK_PACKAGE_CONTACT "Kairon Multiple Channel Synthesizer maintainers <kst-maintainers@kairon.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Kairon Multiple Channel Synthesizer: a synthesized 16-channel acquisition source")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "A source filter that behaves like a 16-channel data-acquisition board but synthesizes its data, the kst "
    "program that registers, inspects, configures and records it, and the client SDK (headers, pkg-config file "
    "kairon-kst, CMake package KaironKst).")
set(CPACK_PACKAGING_INSTALL_PREFIX ${KST_PACKAGE_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What the Python package and the GStreamer plugin need beside the libraries they link.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gstreamer1.0-tools")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
