# The frame composition of the download readers, through socket pairs, with encoder frames.
if(TARGET qdxrec_lib)
  add_library(qdx_readers_compose_rig STATIC
    ${CMAKE_CURRENT_LIST_DIR}/compose_rig.cpp ${CMAKE_CURRENT_LIST_DIR}/socket_pair.cpp)
  target_link_libraries(qdx_readers_compose_rig PUBLIC qdx_readers_test_fixtures GTest::gtest)
  foreach(kind brid fjel gorm ext)
    qdx_add_gtest(NAME readers_${kind}_compose_test
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/${kind}_compose_test.cpp
      LIBS qdx_readers_compose_rig)
  endforeach()
endif()
