list(APPEND NABRIX_SERVER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/listip.h
    ${CMAKE_CURRENT_LIST_DIR}/enginerules.h ${CMAKE_CURRENT_LIST_DIR}/enginerules.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serverfile.h ${CMAKE_CURRENT_LIST_DIR}/serverfile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/listipimport.cpp ${CMAKE_CURRENT_LIST_DIR}/listipexport.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rcon.h ${CMAKE_CURRENT_LIST_DIR}/rcon.cpp
    ${CMAKE_CURRENT_LIST_DIR}/querypacer.h ${CMAKE_CURRENT_LIST_DIR}/querypacer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/banpush.h ${CMAKE_CURRENT_LIST_DIR}/banpush.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rconsession.h ${CMAKE_CURRENT_LIST_DIR}/rconsession.cpp
    ${CMAKE_CURRENT_LIST_DIR}/liveserver.h ${CMAKE_CURRENT_LIST_DIR}/liveserver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/passwordstore.h ${CMAKE_CURRENT_LIST_DIR}/passwordstore.cpp)
list(APPEND NABRIX_GUI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/playersform.h ${CMAKE_CURRENT_LIST_DIR}/playersform.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serversform.h ${CMAKE_CURRENT_LIST_DIR}/serversform.cpp)
