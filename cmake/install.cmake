# Installation of the library for other programs: libkov.so, its C header,
# a pkg-config file (kov.pc) and a CMake package (find_package(kov), target
# kov::kov). The tools install themselves from their own folders.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS kov EXPORT kovTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/api/kov_lib.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(KOV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kov)
install(EXPORT kovTargets NAMESPACE kov:: DESTINATION ${KOV_CMAKE_DIR} FILE kovTargets.cmake)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kovConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/kovConfig.cmake
  INSTALL_DESTINATION ${KOV_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kovConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kovConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/kovConfigVersion.cmake
        DESTINATION ${KOV_CMAKE_DIR})

# The pkg-config file finds its prefix from where it lies, so an installed
# tree can be moved (or installed with --prefix) and still be used.
file(RELATIVE_PATH KOV_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kov.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kov.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kov.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
