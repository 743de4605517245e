# The JPEG picture path decodes through the sibling JPEG library and post-filters with the
# picture primitives.
target_link_libraries(qdx_filter PUBLIC qdx_picture QDX_JPEG)
