nabrix_add_test(tst_listip SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_listip.cpp LIBS nabrix_core)
nabrix_add_test(tst_rcon SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_rcon.cpp LIBS nabrix_core)
# The command-line checks run the program itself against the fake server.
add_dependencies(tst_rcon nabrix)
target_compile_definitions(tst_rcon PRIVATE NABRIX_PROGRAM="$<TARGET_FILE:nabrix>")
nabrix_add_test(tst_players SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_players.cpp LIBS nabrix_gui)
# The same fake as a program, for trying the live-server features by hand.
add_executable(nabrix_fakeserver ${CMAKE_CURRENT_LIST_DIR}/fakeserver_main.cpp)
target_link_libraries(nabrix_fakeserver PRIVATE nabrix_core Qt6::Test)
target_include_directories(nabrix_fakeserver PRIVATE ${PROJECT_SOURCE_DIR}/tests)
