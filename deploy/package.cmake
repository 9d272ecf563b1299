# Installation and the Debian package (scripts/package runs cpack on these rules).
#
# The helper, the MCP server, the screenshot tool and the frame source go together into /usr/bin:
# the server runs the helper and the frame source beside it, and the helper looks for its
# fallback screenshot tool beside itself.
include(GNUInstallDirs)
install(TARGETS zivra zivra-mcp zivra-screencapture zivra-frames RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The wlroots platform module goes beside the helper, where it looks for it.
install(TARGETS zivra-wlroots LIBRARY DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package's copyright file (deploy/copyright.in): zivra's licence as LICENSE states it, then
# the notices of every library whose code the binaries contain — the archives linked statically
# and the JSON library compiled in from its headers — each taken whole from the copyright file of
# the Debian package that installed it, once per distinct text.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE zivra_license)
string(FIND "${zivra_license}" "Permission is hereby granted" zivra_license_start)
string(SUBSTRING "${zivra_license}" ${zivra_license_start} -1 zivra_license)
string(STRIP "${zivra_license}" zivra_license)
# A licence text in the copyright format: each line indented one space, a blank line as " .".
string(REPLACE "\n\n" "\n.\n" zivra_license "${zivra_license}")
string(REPLACE "\n" "\n " LICENSE_BODY " ${zivra_license}")
file(READ ${CMAKE_SOURCE_DIR}/deploy/copyright.in zivra_copyright)
string(CONFIGURE "${zivra_copyright}" zivra_copyright @ONLY)
set(zivra_compiled_in)
foreach(archive IN LISTS zivra_dep_libraries)
  if(archive MATCHES "\\.a$")
    list(APPEND zivra_compiled_in ${archive})
  endif()
endforeach()
get_target_property(zivra_json_includes nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
foreach(dir IN LISTS zivra_json_includes)
  if(EXISTS ${dir}/nlohmann/json.hpp)
    list(APPEND zivra_compiled_in ${dir}/nlohmann/json.hpp)
  endif()
endforeach()
find_program(ZIVRA_DPKG_QUERY dpkg-query)
set(zivra_notices_seen)
foreach(path IN LISTS zivra_compiled_in)
  set(zivra_owner "")
  if(ZIVRA_DPKG_QUERY)
    execute_process(COMMAND ${ZIVRA_DPKG_QUERY} -S ${path} OUTPUT_VARIABLE zivra_owner ERROR_QUIET)
  endif()
  string(REGEX REPLACE "[:,].*" "" zivra_owner "${zivra_owner}")
  set(zivra_notice /usr/share/doc/${zivra_owner}/copyright)
  if(zivra_owner STREQUAL "" OR NOT EXISTS ${zivra_notice})
    message(WARNING "no Debian copyright file found for ${path}: the package's copyright file lacks its notice")
    continue()
  endif()
  file(READ ${zivra_notice} zivra_notice_text)
  string(SHA256 zivra_notice_hash "${zivra_notice_text}")
  if(zivra_notice_hash IN_LIST zivra_notices_seen)
    continue()
  endif()
  list(APPEND zivra_notices_seen ${zivra_notice_hash})
  string(APPEND zivra_copyright
         "\n\n----- Notices of ${zivra_owner}, whose code the binaries contain (${path}) -----\n\n"
         "${zivra_notice_text}")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/copyright "${zivra_copyright}")
install(FILES ${CMAKE_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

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
