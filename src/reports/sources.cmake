list(APPEND NABRIX_CORE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/export.h ${CMAKE_CURRENT_LIST_DIR}/export.cpp
    ${CMAKE_CURRENT_LIST_DIR}/subnettree.h ${CMAKE_CURRENT_LIST_DIR}/subnettree.cpp
    ${CMAKE_CURRENT_LIST_DIR}/hourcounts.h ${CMAKE_CURRENT_LIST_DIR}/hourcounts.cpp)
