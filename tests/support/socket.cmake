qdx_add_gtest(NAME support_socket_api_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/socket_api_test.cpp
              LIBS qdx_support qdx_platform LABELS threads)
