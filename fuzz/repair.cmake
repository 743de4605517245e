# The repair run over arbitrary packet data behind a valid head.
add_executable(fuzz_repair ${CMAKE_CURRENT_LIST_DIR}/repair_fuzz.cpp)
target_link_libraries(fuzz_repair PRIVATE qdx_filter)
target_link_options(fuzz_repair PRIVATE -fsanitize=fuzzer)
