nabrix_add_test(tst_teammerge SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_teammerge.cpp LIBS nabrix_core)
# Starts a private PostgreSQL cluster of its own (Debian's postgresql package), once for the whole binary.
nabrix_add_test(tst_teamstore SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_teamstore.cpp LIBS nabrix_core)
# The ban folder's side of the shared store and `nabrix --sync`, against a private PostgreSQL cluster of its own.
nabrix_add_test(tst_teamfolder SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_teamfolder.cpp LIBS nabrix_core)
# The window's side: the status pane, the minute, the store's announcements and the conflict list.
nabrix_add_test(tst_teamsession SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_teamsession.cpp LIBS nabrix_gui)
# The first import from an AMXBans site's database, against a private MariaDB server of its own.
nabrix_add_test(tst_amxbans SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_amxbans.cpp LIBS nabrix_core)
