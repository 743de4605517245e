# Local playback: the push loop reads recorded files through the record folder's navigation and
# takes family-5 frame times from the stream probes.
target_link_libraries(qdx_filter PUBLIC qdx_record qdx_readers)

