nabrix_add_test(tst_entry SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_entry.cpp LIBS nabrix_gui)
