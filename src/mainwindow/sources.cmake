list(APPEND NABRIX_CORE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/banlist.h ${CMAKE_CURRENT_LIST_DIR}/banlist.cpp
    ${CMAKE_CURRENT_LIST_DIR}/banfolder.h ${CMAKE_CURRENT_LIST_DIR}/banfolder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/skinsheet.h ${CMAKE_CURRENT_LIST_DIR}/skinsheet.cpp)
list(APPEND NABRIX_GUI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/statusicons.h ${CMAKE_CURRENT_LIST_DIR}/statusicons.cpp
    ${CMAKE_CURRENT_LIST_DIR}/statuspane.h ${CMAKE_CURRENT_LIST_DIR}/statuspane.cpp
    ${CMAKE_CURRENT_LIST_DIR}/digitalclock.h ${CMAKE_CURRENT_LIST_DIR}/digitalclock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/skins.h ${CMAKE_CURRENT_LIST_DIR}/skins.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mainform.h ${CMAKE_CURRENT_LIST_DIR}/mainform.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mainformcontrols.cpp)
