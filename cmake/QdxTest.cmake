# Test registration shared by every folder under tests/.
#
# qdx_add_gtest(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>])
# builds one GoogleTest executable and registers its cases with CTest.
# The label "threads" marks the suites that the ThreadSanitizer build runs.
include(GoogleTest)
find_package(GTest REQUIRED)

function(qdx_add_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE QDX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QDX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 300
               ENVIRONMENT "TZ=UTC;QDX_TEST=1")
endfunction()
