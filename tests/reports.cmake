nabrix_add_test(tst_reports SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_reports.cpp LIBS nabrix_core)
