# Fails unless the package's dependencies name Qt SQL's PostgreSQL driver, a plugin dpkg-shlibdeps cannot see.
include(${CONFIG})
if(NOT CPACK_DEBIAN_PACKAGE_DEPENDS MATCHES "(^|, )libqt6sql6-psql($|,| )")
    message(FATAL_ERROR "the package does not depend on libqt6sql6-psql: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
endif()
