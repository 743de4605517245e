# The control interface's Resize, through the module as a host reaches it.
qdx_add_gtest(NAME test_filter_resize SOURCES ${CMAKE_CURRENT_LIST_DIR}/resize_control_if_test.cpp
              LIBS qdx_host qdx_picture qdx_platform qdx_support)
add_dependencies(test_filter_resize QDXPB_SF)
target_compile_definitions(test_filter_resize PRIVATE QDXPB_TEST_MODULE="$<TARGET_FILE:QDXPB_SF>")
