# The play and stream controls of the playback channels, with the push loop run pass by pass and
# the test answering the pins' lock requests; recordings made at test time.
if(TARGET qdx_recmaker)
  qdx_add_gtest(NAME filter_controls_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/controls_test.cpp
    LIBS qdx_filter qdx_recmaker
    LABELS threads)
endif()
