nabrix_add_test(tst_windows SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_windows.cpp LIBS nabrix_gui)
