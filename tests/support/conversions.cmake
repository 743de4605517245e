qdx_add_gtest(NAME support_conversions_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/byte_order_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/text_convert_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/time_convert_test.cpp
  LIBS qdx_support)
