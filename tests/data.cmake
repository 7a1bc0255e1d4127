nabrix_add_test(tst_inifile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_inifile.cpp LIBS nabrix_data)
nabrix_add_test(tst_banstore SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_banstore.cpp LIBS nabrix_data)
nabrix_add_test(tst_bantime SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_bantime.cpp LIBS nabrix_data)
nabrix_add_test(tst_steamid SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_steamid.cpp LIBS nabrix_data)
