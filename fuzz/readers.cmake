# The stream readers' parsers of device bytes: the extension-record walker, the stream probes
# (with the RTP H.264 payload conversion), the RTP/JPEG header rebuilding, and each download
# reader's frame composition fed through a socket pair.
foreach(name extension_records stream_probes rtp_jpeg)
  add_executable(fuzz_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzz.cpp)
  target_link_libraries(fuzz_${name} PRIVATE qdx_readers)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endforeach()
set(kind_index 0)
foreach(kind brid hask fjel gorm ext)
  add_executable(fuzz_compose_${kind} ${CMAKE_CURRENT_LIST_DIR}/compose_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/tests/readers/socket_pair.cpp)
  target_compile_definitions(fuzz_compose_${kind} PRIVATE QDX_FUZZ_COMPOSE=${kind_index})
  target_link_libraries(fuzz_compose_${kind} PRIVATE qdx_readers)
  target_link_options(fuzz_compose_${kind} PRIVATE -fsanitize=fuzzer)
  math(EXPR kind_index "${kind_index} + 1")
endforeach()
# The live readers: their packet-head parsers, and their receive steps through a socket pair.
add_executable(fuzz_live_heads ${CMAKE_CURRENT_LIST_DIR}/live_heads_fuzz.cpp)
target_link_libraries(fuzz_live_heads PRIVATE qdx_readers)
target_link_options(fuzz_live_heads PRIVATE -fsanitize=fuzzer)
add_executable(fuzz_live_receive ${CMAKE_CURRENT_LIST_DIR}/live_receive_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/tests/readers/socket_pair.cpp)
target_link_libraries(fuzz_live_receive PRIVATE qdx_readers)
target_link_options(fuzz_live_receive PRIVATE -fsanitize=fuzzer)
