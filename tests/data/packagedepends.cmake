# Fails unless the package's dependencies name Qt SQL's PostgreSQL and MySQL drivers, plugins dpkg-shlibdeps cannot
# see.
include(${CONFIG})
foreach(driver libqt6sql6-psql libqt6sql6-mysql)
    if(NOT CPACK_DEBIAN_PACKAGE_DEPENDS MATCHES "(^|, )${driver}($|,| )")
        message(FATAL_ERROR "the package does not depend on ${driver}: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
    endif()
endforeach()
