# Files, registry store, COM core and the Windows Sockets stand-in.
qdx_add_gtest(NAME platform_com_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/com_test.cpp LIBS qdx_platform)
qdx_add_gtest(NAME platform_winsock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/winsock_test.cpp LIBS qdx_platform LABELS threads)
qdx_add_gtest(NAME platform_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/files_test.cpp LIBS qdx_platform)
qdx_add_gtest(NAME platform_registry_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/registry_test.cpp LIBS qdx_platform)
