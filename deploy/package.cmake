# Installation and the Debian package (scripts/package runs cpack on these rules).
#
# The helper, the MCP server, the screenshot tool and the frame source go together into /usr/bin:
# the server runs the helper and the frame source beside it, and the helper looks for its
# fallback screenshot tool beside itself.
include(GNUInstallDirs)
install(TARGETS zivra zivra-mcp zivra-screencapture zivra-frames RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zivra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "zivra developers <zivra@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sees and drives an X11 desktop for automation agents")
set(CPACK_PACKAGE_DESCRIPTION
    "zivra serves one JSON request per run: displays, windows, applications, pointer, keyboard\n\
and screenshots of an X11 desktop. zivra-mcp offers the same desktop to agents over MCP.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # zivra_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
# The runtime dependencies come from the binaries themselves (dpkg-shlibdeps), but for the one
# library zivra loads only when an accessibility operation runs, which the binaries do not name:
# libsystemd, at the version of the newest of its functions that the bus code resolves.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsystemd0 (>= 240)")
include(CPack)
