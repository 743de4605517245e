# The device client's reply parsers over arbitrary replies.
add_executable(fuzz_device_reply ${CMAKE_CURRENT_LIST_DIR}/device_reply_fuzz.cpp)
target_link_libraries(fuzz_device_reply PRIVATE qdx_device)
target_link_options(fuzz_device_reply PRIVATE -fsanitize=fuzzer)
