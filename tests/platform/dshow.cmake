# The DirectShow subset: media types, samples and allocator, the worker-thread handshake,
# source pins streaming into sinks, and server registration.
qdx_add_gtest(NAME platform_dshow_media_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dshow_media_test.cpp
  LIBS qdx_platform LABELS threads)
qdx_add_gtest(NAME platform_dshow_thread_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dshow_thread_test.cpp
  LIBS qdx_platform LABELS threads)
qdx_add_gtest(NAME platform_dshow_stream_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dshow_stream_test.cpp
  LIBS qdx_host qdx_platform LABELS threads)
qdx_add_gtest(NAME platform_dshow_register_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dshow_register_test.cpp
  LIBS qdx_platform)
