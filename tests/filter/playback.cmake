# Local playback: stream list, rings and handshake, the push loop, Add and Stop. Recordings are
# made at test time by the recording maker's library.
if(TARGET qdx_recmaker)
  qdx_add_gtest(NAME filter_playback_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback_push_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/playback_stream_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/playback_ring_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/playback_add_test.cpp
    LIBS qdx_filter qdx_recmaker)
endif()
if(TARGET qdx_recmaker)
  qdx_add_gtest(NAME filter_playback_threads_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback_threads_test.cpp
    LIBS qdx_filter qdx_recmaker
    LABELS threads)
endif()
