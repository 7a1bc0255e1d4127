list(APPEND NABRIX_SERVER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/teamban.h ${CMAKE_CURRENT_LIST_DIR}/teamban.cpp
    ${CMAKE_CURRENT_LIST_DIR}/teammerge.h ${CMAKE_CURRENT_LIST_DIR}/teammerge.cpp
    ${CMAKE_CURRENT_LIST_DIR}/teamstore.h ${CMAKE_CURRENT_LIST_DIR}/teamstore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/teamsync.h ${CMAKE_CURRENT_LIST_DIR}/teamsync.cpp
    ${CMAKE_CURRENT_LIST_DIR}/teamfolder.h ${CMAKE_CURRENT_LIST_DIR}/teamfolder.cpp
    ${CMAKE_CURRENT_LIST_DIR}/teamsession.h ${CMAKE_CURRENT_LIST_DIR}/teamsession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/amxbansimport.h ${CMAKE_CURRENT_LIST_DIR}/amxbansimport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/team.qrc)
list(APPEND NABRIX_GUI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/conflictform.h ${CMAKE_CURRENT_LIST_DIR}/conflictform.cpp
    ${CMAKE_CURRENT_LIST_DIR}/teampane.h ${CMAKE_CURRENT_LIST_DIR}/teampane.cpp)
