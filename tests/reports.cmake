nabrix_add_test(tst_reports SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_reports.cpp LIBS nabrix_core)
nabrix_add_test(tst_graphfrm SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_graphfrm.cpp LIBS nabrix_gui)
