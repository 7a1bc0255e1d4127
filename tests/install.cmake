nabrix_add_test(tst_install SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_install.cpp LIBS Qt6::Gui)
target_compile_definitions(tst_install PRIVATE NABRIX_BUILD_DIR="${PROJECT_BINARY_DIR}"
                                               NABRIX_CMAKE_COMMAND="${CMAKE_COMMAND}")
# The test installs the build, so what the install copies must be built first.
add_dependencies(tst_install nabrix nabrix_icons)
add_test(NAME package_depends_on_the_sql_driver
    COMMAND ${CMAKE_COMMAND} -DCONFIG=${PROJECT_BINARY_DIR}/CPackConfig.cmake
            -P ${CMAKE_CURRENT_LIST_DIR}/data/packagedepends.cmake)
