# The reader class family and its base operations; the logins run against scripted devices.
# Labelled threads: the exit handshake runs between two threads.
qdx_add_gtest(NAME readers_family_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/reader_family_test.cpp
  LIBS qdx_readers qdx_test_device qdx_record_fakes ${QDX_DEVICE_LOG_ARGS}
  LABELS threads)
