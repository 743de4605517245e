# JPEG headers and scans from recordings and devices, through the JPEG picture path.
add_executable(fuzz_jpeg_header ${CMAKE_CURRENT_LIST_DIR}/jpeg_header_fuzz.cpp)
target_link_libraries(fuzz_jpeg_header PRIVATE qdx_codec QDX_JPEG)
target_link_options(fuzz_jpeg_header PRIVATE -fsanitize=fuzzer)
