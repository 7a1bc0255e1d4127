list(APPEND NABRIX_CORE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/nabrixerror.h ${CMAKE_CURRENT_LIST_DIR}/filtertable.h
    ${CMAKE_CURRENT_LIST_DIR}/clock.h ${CMAKE_CURRENT_LIST_DIR}/clock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/background.h
    ${CMAKE_CURRENT_LIST_DIR}/inisyntax.h ${CMAKE_CURRENT_LIST_DIR}/inilines.h
    ${CMAKE_CURRENT_LIST_DIR}/inifile.h ${CMAKE_CURRENT_LIST_DIR}/inifile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/iniindex.h ${CMAKE_CURRENT_LIST_DIR}/iniindex.cpp ${CMAKE_CURRENT_LIST_DIR}/inivalues.cpp
    ${CMAKE_CURRENT_LIST_DIR}/iniwrite.h ${CMAKE_CURRENT_LIST_DIR}/iniplan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/iniappend.cpp ${CMAKE_CURRENT_LIST_DIR}/inicommit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/inipieces.cpp
    ${CMAKE_CURRENT_LIST_DIR}/savefile.h ${CMAKE_CURRENT_LIST_DIR}/savefile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folderlock.h ${CMAKE_CURRENT_LIST_DIR}/folderlock.cpp
    ${CMAKE_CURRENT_LIST_DIR}/banrecord.h ${CMAKE_CURRENT_LIST_DIR}/banrecord.cpp
    ${CMAKE_CURRENT_LIST_DIR}/bantime.h ${CMAKE_CURRENT_LIST_DIR}/bantime.cpp
    ${CMAKE_CURRENT_LIST_DIR}/banstore.h ${CMAKE_CURRENT_LIST_DIR}/banstore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/appsettings.cpp
    ${CMAKE_CURRENT_LIST_DIR}/address.h ${CMAKE_CURRENT_LIST_DIR}/address.cpp
    ${CMAKE_CURRENT_LIST_DIR}/steamid.h ${CMAKE_CURRENT_LIST_DIR}/steamid.cpp)
