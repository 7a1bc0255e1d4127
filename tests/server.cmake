nabrix_add_test(tst_listip SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_listip.cpp LIBS nabrix_core)
