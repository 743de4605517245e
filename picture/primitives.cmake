# The vector rows of the colour conversion: one object library per instruction set with its own
# flag, so nothing else in qdx_picture is built for it. The rows run only after a processor check.
add_library(qdx_picture_sse41 OBJECT ${CMAKE_CURRENT_LIST_DIR}/simd/colour_rows_sse41.cpp)
target_compile_options(qdx_picture_sse41 PRIVATE -msse4.1 -ffp-contract=off -fno-fast-math)
target_sources(qdx_picture PRIVATE $<TARGET_OBJECTS:qdx_picture_sse41>)
add_library(qdx_picture_avx2 OBJECT ${CMAKE_CURRENT_LIST_DIR}/simd/colour_rows_avx2.cpp)
target_compile_options(qdx_picture_avx2 PRIVATE -mavx2 -ffp-contract=off -fno-fast-math)
target_sources(qdx_picture PRIVATE $<TARGET_OBJECTS:qdx_picture_avx2>)
