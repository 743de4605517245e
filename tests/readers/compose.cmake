# The frame composition of the download readers, through socket pairs, with encoder frames.
if(TARGET qdxrec_lib)
  add_library(qdx_readers_compose_rig STATIC
    ${CMAKE_CURRENT_LIST_DIR}/compose_rig.cpp ${CMAKE_CURRENT_LIST_DIR}/socket_pair.cpp)
  target_link_libraries(qdx_readers_compose_rig PUBLIC qdx_readers_test_fixtures GTest::gtest)
  qdx_add_gtest(NAME readers_brid_compose_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/brid_compose_test.cpp
    LIBS qdx_readers_compose_rig)
endif()
if(TARGET qdxrec_lib)
  qdx_add_gtest(NAME readers_fjel_compose_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/fjel_compose_test.cpp
    LIBS qdx_readers_compose_rig)
endif()
if(TARGET qdxrec_lib)
  qdx_add_gtest(NAME readers_gorm_compose_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gorm_compose_test.cpp
    LIBS qdx_readers_compose_rig)
endif()
if(TARGET qdxrec_lib)
  qdx_add_gtest(NAME readers_ext_compose_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ext_compose_test.cpp
    LIBS qdx_readers_compose_rig)
endif()
