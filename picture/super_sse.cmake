# The SSE, SSE2 and SSE3 builds of the super-sampling shrink: each build's sources are compiled
# for its own instruction set; the rest of qdx_picture keeps the plain flags. A build runs only
# when the processor level selects it.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/super_sse3.cpp PROPERTIES COMPILE_OPTIONS "-msse3")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/super_sse2.cpp ${CMAKE_CURRENT_LIST_DIR}/super_sse_rows.cpp
                            PROPERTIES COMPILE_OPTIONS "-msse2")
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/super_sse.cpp ${CMAKE_CURRENT_LIST_DIR}/super_sse_wide.cpp
                            PROPERTIES COMPILE_OPTIONS "-msse;-mmmx")
