list(APPEND NABRIX_SERVER_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/commandline.h ${CMAKE_CURRENT_LIST_DIR}/commandline.cpp
    ${CMAKE_CURRENT_LIST_DIR}/secretfile.h ${CMAKE_CURRENT_LIST_DIR}/secretfile.cpp
    ${CMAKE_CURRENT_LIST_DIR}/synccommand.h ${CMAKE_CURRENT_LIST_DIR}/synccommand.cpp
    ${CMAKE_CURRENT_LIST_DIR}/amxbanscommand.h ${CMAKE_CURRENT_LIST_DIR}/amxbanscommand.cpp)
list(APPEND NABRIX_GUI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/application.h ${CMAKE_CURRENT_LIST_DIR}/application.cpp
    ${CMAKE_CURRENT_LIST_DIR}/timingprobe.h ${CMAKE_CURRENT_LIST_DIR}/timingprobe.cpp)
