list(APPEND NABRIX_CORE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/modalresult.h
    ${CMAKE_CURRENT_LIST_DIR}/messagebuttons.h ${CMAKE_CURRENT_LIST_DIR}/messagebuttons.cpp
    ${CMAKE_CURRENT_LIST_DIR}/manualpage.h ${CMAKE_CURRENT_LIST_DIR}/manualpage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/steptimer.h ${CMAKE_CURRENT_LIST_DIR}/steptimer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows.qrc)
list(APPEND NABRIX_GUI_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/errorguard.h ${CMAKE_CURRENT_LIST_DIR}/errorguard.cpp
    ${CMAKE_CURRENT_LIST_DIR}/placement.h ${CMAKE_CURRENT_LIST_DIR}/placement.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rowlist.h ${CMAKE_CURRENT_LIST_DIR}/rowlist.cpp
    ${CMAKE_CURRENT_LIST_DIR}/messageform.h ${CMAKE_CURRENT_LIST_DIR}/messageform.cpp
    ${CMAKE_CURRENT_LIST_DIR}/about_frm.h ${CMAKE_CURRENT_LIST_DIR}/about_frm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/filedialog.h ${CMAKE_CURRENT_LIST_DIR}/filedialog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/reportwindow.h ${CMAKE_CURRENT_LIST_DIR}/reportwindow.cpp)
