nabrix_add_test(tst_banlist SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_banlist.cpp LIBS nabrix_core)
nabrix_add_test(tst_mainwindow SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_mainwindow.cpp LIBS nabrix_gui)
nabrix_add_test(tst_cli SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cli.cpp LIBS nabrix_core)
# The command-line checks run the program itself.
add_dependencies(tst_cli nabrix)
target_compile_definitions(tst_cli PRIVATE NABRIX_PROGRAM="$<TARGET_FILE:nabrix>")
nabrix_add_test(tst_commands SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_commands.cpp LIBS nabrix_gui)
nabrix_add_test(tst_skins SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_skins.cpp LIBS nabrix_gui)
