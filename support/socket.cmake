# The socket layer reaches hosts given by an identifier through the NAT-traversal library.
get_target_property(_qdx_support_type qdx_support TYPE)
if(_qdx_support_type STREQUAL "INTERFACE_LIBRARY")
  target_link_libraries(qdx_support INTERFACE QDX_NATT)
else()
  target_link_libraries(qdx_support PUBLIC QDX_NATT)
endif()
