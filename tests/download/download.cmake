# The download's status texts, byte for byte, and the Server.Time calendar.
qdx_add_gtest(NAME download_texts_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_texts_test.cpp LIBS qdx_download)
# QDXPB_DL_Add, QDXPB_DL_Stop and Exit of the filter with sessions the test makes.
qdx_add_gtest(NAME download_ops_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_ops_test.cpp
  LIBS qdx_download qdx_filter LABELS threads)
# The session and its thread against the device simulator: the texts, the media-file switch,
# the end of the stream, the disk limit, the stops on 16 channels at once; each set checked by
# the independent checker.
if(EXISTS ${CMAKE_SOURCE_DIR}/tools/qdxdevsim/CMakeLists.txt)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  qdx_add_gtest(NAME download_session_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_session_test.cpp
    LIBS qdx_download qdx_test_devsim LABELS threads)
  target_compile_definitions(download_session_test PRIVATE QDX_PYTHON="${Python3_EXECUTABLE}")
endif()
# The playback-load thread pass by pass against a download's real files as they grow, and the
# group file's head and searches; once on its own thread against a writer that stops between a
# frame's payload and its index record.
qdx_add_gtest(NAME playback_loader_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/playback_loader_test.cpp
  LIBS qdx_download qdx_filter LABELS threads)
qdx_add_gtest(NAME group_index_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/group_index_test.cpp
  LIBS qdx_download qdx_record_fakes)
# The download channels' three controls and the session's play control: checks, locks, resets,
# results and log lines.
qdx_add_gtest(NAME download_controls_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_controls_test.cpp
  LIBS qdx_download qdx_filter LABELS threads)
