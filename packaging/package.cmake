# The Debian package: CPack's DEB generator packs what the install rules install, under
# /usr. dpkg-shlibdeps computes the runtime dependencies from the binaries.
include(GNUInstallDirs)

# What Debian expects of every package besides the program: the copyright file and, for a
# package without a Debian revision of its own, changelog.gz, compressed without a name or
# time stamp.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
find_program(GZIP gzip REQUIRED)
set(TESSARO_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${TESSARO_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/changelog ${CMAKE_BINARY_DIR}/packaging/changelog
  COMMAND ${GZIP} -9 -n -f ${CMAKE_BINARY_DIR}/packaging/changelog
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS ${TESSARO_CHANGELOG_GZ})
install(FILES ${TESSARO_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaro)
set(CPACK_PACKAGE_VENDOR "The Tessaro maintainers")
set(CPACK_PACKAGE_CONTACT "Tessaro maintainers <maintainers@tessaro.example>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://tessaro.example/")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "redeem a list of promotional codes with one login")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessaro redeems a list of promotional codes on a game publisher's live-event
site. The user logs in inside its window, in the embedded browser, and presses
the redeem button; Tessaro then sends one request per code of the code list,
carrying the cookies of the login, and shows how far it has got.

tessaro-http offers the methods of its HTTP class on the command line: URL
helpers, web access, cookies, resumable downloads, page links and the
browser's cookie and cache files.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The one dependency the binaries cannot show: the window's text is Chinese, and without
# a CJK font it shows empty boxes. (TLS for https comes with libsoup's own dependency on
# glib-networking.)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk | fonts-wqy-zenhei")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)

# What the package ships, as one target: scripts/package.sh builds only this before CPack
# packs, not the tests and benchmarks of the whole tree. So install (which CPack runs) does
# not build everything first either.
add_custom_target(shipped)
add_dependencies(shipped tessaro-http man_pages changelog)
if(TESSARO_BUILD_APP)
  add_dependencies(shipped tessaro)
endif()
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
