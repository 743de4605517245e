# Recorded files from outside: packet headers in memory, and whole media and index files.
foreach(name record_packet record_file)
  add_executable(fuzz_${name} ${CMAKE_CURRENT_LIST_DIR}/${name}_fuzz.cpp)
  target_link_libraries(fuzz_${name} PRIVATE qdx_record)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endforeach()
