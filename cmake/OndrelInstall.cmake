# What `cmake --install` puts in place: the runtime every host links and the component
# module it loads, the public headers, the programs, a pkg-config file and a CMake
# package (find_package(ondrel) gives ondrel::runtime). Installed programs and the
# module find the runtime beside them through a relative run path, so an installed
# tree works wherever it is copied.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ONDREL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/ondrel)
file(RELATIVE_PATH ondrel_bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})

set_target_properties(ondrel-runtime PROPERTIES INSTALL_RPATH "$ORIGIN" EXPORT_NAME runtime)
# The public headers need C++17; a host that links the runtime is compiled as such.
target_compile_features(ondrel-runtime INTERFACE cxx_std_17)
install(TARGETS ondrel-runtime EXPORT ondrelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The component module: loaded at run time by path or through the registry, never linked.
if(TARGET ondrel)
  set_target_properties(ondrel PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ondrel LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

foreach(program ondrel-ftpd ondrel-regsvr ondrel-typelib)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${ondrel_bin_to_lib}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/ondrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp" PATTERN "*.def")

# pkg-config: paths relative to the file's own place, so the tree can move.
file(RELATIVE_PATH ondrel_pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" ondrel_pc_to_prefix "${ondrel_pc_to_prefix}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/ondrel.pc.in ${CMAKE_BINARY_DIR}/ondrel.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/ondrel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT ondrelTargets NAMESPACE ondrel:: DESTINATION ${ONDREL_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/ondrelConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/ondrelConfig.cmake
                              INSTALL_DESTINATION ${ONDREL_INSTALL_CMAKEDIR}
                              PATH_VARS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_BINDIR)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ondrelConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ondrelConfig.cmake ${CMAKE_BINARY_DIR}/ondrelConfigVersion.cmake
        DESTINATION ${ONDREL_INSTALL_CMAKEDIR})
