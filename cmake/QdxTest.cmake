# Test registration shared by every folder under tests/.
#
# qdx_add_gtest(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#               [FIXTURES <fixture>])
# builds one GoogleTest executable and registers its cases with CTest.
# The label "threads" marks the suites that the ThreadSanitizer build runs. FIXTURES names a CTest
# fixture every case requires.
include(GoogleTest)
find_package(GTest REQUIRED)

function(qdx_add_gtest)
  cmake_parse_arguments(T "" "NAME;FIXTURES" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE QDX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" QDX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(extra)
  if(T_FIXTURES)
    set(extra FIXTURES_REQUIRED ${T_FIXTURES})
  endif()
  set(labels ${T_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT 300
               ENVIRONMENT "TZ=UTC" ${extra})
endfunction()

# qdx_folder_library(<target> [DEPS <targets...>]) makes one static library of every *.cpp in the
# calling folder (an interface library while the folder has none yet), and then includes every
# *.cmake fragment of the folder, so several owners can add targets without touching one file.
function(qdx_folder_library target)
  cmake_parse_arguments(L "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_link_libraries(${target} PUBLIC ${L_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${L_DEPS})
  endif()
endfunction()

# Includes every *.cmake fragment beside the calling CMakeLists.txt, in name order.
macro(qdx_include_fragments)
  file(GLOB _qdx_fragments CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cmake)
  list(SORT _qdx_fragments)
  foreach(_frag ${_qdx_fragments})
    include(${_frag})
  endforeach()
endmacro()
