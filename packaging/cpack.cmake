# `cpack -G DEB` in a build folder makes a Debian package that installs under /usr.
set(CPACK_PACKAGE_NAME nabrix)
set(CPACK_PACKAGE_VENDOR "Nabrix")
# A placeholder address in the reserved example domain until the project has a public one.
set(CPACK_PACKAGE_CONTACT "Nabrix maintainers <nabrix@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Debian wants the long description in lines of less than 80 characters; CPack keeps the line breaks.
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop program for the administrator of Counter-Strike game servers: a
personal database of banned players with the time each ban has left, filters
and searches, a tree of suspicious subnets, a text export, a chart of bans by
hour, and import and export of the server's listip.cfg.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/")

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are read from the linked libraries by dpkg-shlibdeps when it and `file`, which CPack needs
# for the scan, are there; otherwise they are Debian 12's names. The X11 platform plugin comes with libqt6gui6.
# The skins' column widths are measured in Liberation Sans Narrow, which only fonts-liberation (1.07) ships;
# dpkg-shlibdeps adds what it finds to these. The team's shared store is reached through Qt SQL's PostgreSQL driver
# and an AMXBans site's database through its MySQL driver, plugins loaded at run time that dpkg-shlibdeps cannot see,
# so their packages are named here.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-liberation, libqt6sql6-psql, libqt6sql6-mysql")
find_program(NABRIX_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(NABRIX_FILE_UTILITY file)
if(NABRIX_DPKG_SHLIBDEPS AND NABRIX_FILE_UTILITY)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS
        ", libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 11), libqt6core6 (>= 6.4.0), libqt6gui6 (>= 6.4.0), \
libqt6widgets6 (>= 6.4.0), libqt6charts6 (>= 6.4.0), libqt6network6 (>= 6.4.0), libqt6sql6 (>= 6.4.0), \
libqt6keychain1 (>= 0.13)")
endif()

include(CPack)
