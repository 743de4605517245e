# The control interface's Resize runs the picture primitives.
target_link_libraries(qdx_filter PUBLIC qdx_picture)
