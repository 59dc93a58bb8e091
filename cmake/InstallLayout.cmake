# Where `cmake --install` puts things: programs in bin/, the runtime and the modules in a private
# folder of the library directory, the SDK headers in include/. Layers that install files of
# their own (the Python package, the GStreamer plugin) use these variables.
include(GNUInstallDirs)

# The runtime, both modules and anything else the programs load.
set(KST_INSTALL_PRIVATE_LIBDIR "${CMAKE_INSTALL_LIBDIR}/kairon")
set(KST_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/KaironKst")
set(KST_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# The private library folder seen from the programs' folder ("../lib/kairon"): the programs'
# RUNPATH and where `kst register` looks for the installed modules.
file(RELATIVE_PATH KST_PRIVATE_LIBDIR_FROM_BINDIR "/${CMAKE_INSTALL_BINDIR}" "/${KST_INSTALL_PRIVATE_LIBDIR}")
set(KST_PROGRAM_INSTALL_RPATH "$ORIGIN/${KST_PRIVATE_LIBDIR_FROM_BINDIR}")
# Libraries in the private folder find each other beside themselves.
set(KST_LIBRARY_INSTALL_RPATH "$ORIGIN")

# The GStreamer plugin: where the system's GStreamer looks for plugins under /usr, the multiarch
# folder on Debian (lib/x86_64-linux-gnu/gstreamer-1.0) whatever prefix the tree was configured
# for, since the Debian package installs the tree under /usr. It finds the runtime in the
# private folder through a relative RUNPATH.
if(CMAKE_LIBRARY_ARCHITECTURE)
  set(KST_INSTALL_GSTDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}/gstreamer-1.0")
else()
  set(KST_INSTALL_GSTDIR "${CMAKE_INSTALL_LIBDIR}/gstreamer-1.0")
endif()
file(RELATIVE_PATH _kst_private_from_gstdir "/${KST_INSTALL_GSTDIR}" "/${KST_INSTALL_PRIVATE_LIBDIR}")
set(KST_GST_PLUGIN_INSTALL_RPATH "$ORIGIN/${_kst_private_from_gstdir}")

# Where the Debian package installs.
set(KST_PACKAGE_PREFIX /usr)

# Installs a program into bin/ with the RUNPATH that finds the runtime.
function(kst_install_program target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${KST_PROGRAM_INSTALL_RPATH}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endfunction()

# Installs a shared library or module into the private folder.
function(kst_install_private_library target)
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${KST_LIBRARY_INSTALL_RPATH}")
  install(TARGETS ${target} LIBRARY DESTINATION ${KST_INSTALL_PRIVATE_LIBDIR} COMPONENT runtime)
endfunction()
