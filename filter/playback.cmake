# Local playback: the push loop reads recorded files through the record folder's navigation and
# takes family-5 frame times from the stream probes.
target_link_libraries(qdx_filter PUBLIC qdx_record qdx_readers)

# The fuzz build instruments every object for coverage and the sanitizers, whose runtimes only
# the executables carry; the module's own --no-undefined cannot hold there, so that build lets
# the loader resolve them (fuzz targets never load the module).
if(QDX_SANITIZE STREQUAL "fuzzer" AND TARGET QDXPB_SF)
  target_link_options(QDXPB_SF PRIVATE -Wl,-z,undefs)
endif()
