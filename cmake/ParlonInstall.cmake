# What `cmake --install` puts under the prefix, beside the libraries and
# headers that orv_library() installs:
#
#   lib/cmake/Parlon/   ParlonConfig.cmake (+ version), the exported targets
#                       Parlon::Core, Parlon::Parlon, Parlon::WebSocket and
#                       Parlon::orvrcc, and orv_add_resources()
#   lib/pkgconfig/      parlon-core.pc, parlon.pc, parlon-websocket.pc
#   bin/orvrcc          the resource compiler, for a host's own resources
#   share/parlon/       the JavaScript client: script, module form, declarations
#                       and package.json (the npm package "parlon"), LICENSE
#   share/doc/parlon/   LICENSE, CHANGELOG.md
set(ORV_INSTALL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Parlon)

install(TARGETS orvrcc EXPORT ParlonTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(EXPORT ParlonTargets NAMESPACE Parlon:: DESTINATION ${ORV_INSTALL_CMAKE_DIR})

# A static NATS transport brings the NATS C client into its users' link.
if(ORV_LIBRARY_TYPE STREQUAL "STATIC" AND TARGET orvparlon_nats)
  set(ORV_CONFIG_NEEDS_LIBNATS TRUE)
  set(ORV_PC_NATS_REQUIRES ", libnats")
else()
  set(ORV_CONFIG_NEEDS_LIBNATS FALSE)
endif()
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/ParlonConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/ParlonConfig.cmake
                              INSTALL_DESTINATION ${ORV_INSTALL_CMAKE_DIR} PATH_VARS CMAKE_INSTALL_DATADIR)
# 0.x: a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ParlonConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ParlonConfig.cmake ${PROJECT_BINARY_DIR}/ParlonConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/tools/OrvResources.cmake
        DESTINATION ${ORV_INSTALL_CMAKE_DIR})

# pkg-config: one file per library; each requires the ones below it. The
# prefix is found from the file's own place, so an install with --prefix works.
file(RELATIVE_PATH ORV_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
# Static libraries: their users link zlib themselves, and refer to the
# resources' anchors (see OrvResources.cmake) so that the linker keeps them.
if(ORV_LIBRARY_TYPE STREQUAL "STATIC")
  set(ORV_PC_CORE_LIBS " -lz")
  set(ORV_PC_PARLON_LIBS " -Wl,--undefined=orv_resources_anchor_orvparlon")
  set(ORV_PC_WEBSOCKET_LIBS " -Wl,--undefined=orv_resources_anchor_inspector")
  # OpenSSL's libraries follow ours on the link line only as a public requirement.
  set(ORV_PC_WEBSOCKET_REQUIRES ", libssl, libcrypto")
endif()
set(_orv_pc_files parlon-core parlon parlon-websocket)
if(TARGET orvparlon_nats)
  list(APPEND _orv_pc_files parlon-nats)
endif()
foreach(pc IN LISTS _orv_pc_files)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The files of the npm package (npm pack works in the installed folder), and
# the standalone module form that a host serves to browsers, as the build makes it.
set(ORV_CLIENT_FILES orvparlon.js index.mjs orvparlon.d.ts orvparlon.d.mts orvparlon.globals.d.ts
    orvparlonnats.js orvparlonnats.mjs orvparlonnats.d.ts orvparlonnats.d.mts package.json README.md)
list(TRANSFORM ORV_CLIENT_FILES PREPEND ${PROJECT_SOURCE_DIR}/client/)
get_target_property(_orvparlon_binary_dir orvparlon BINARY_DIR)
install(FILES ${ORV_CLIENT_FILES} ${_orvparlon_binary_dir}/client/orvparlon.mjs ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DATADIR}/parlon)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/parlon)
