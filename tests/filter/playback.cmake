# Local playback: stream list, rings and handshake, the push loop, Add and Stop. Recordings are
# made at test time by the recording maker's library.
if(TARGET qdxrec_lib)
  qdx_add_gtest(NAME filter_playback_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback_push_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/playback_stream_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/playback_ring_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/playback_add_test.cpp
    LIBS qdx_filter qdxrec_lib)
endif()
if(TARGET qdxrec_lib)
  qdx_add_gtest(NAME filter_playback_threads_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback_threads_test.cpp
    LIBS qdx_filter qdxrec_lib
    LABELS threads)
endif()
