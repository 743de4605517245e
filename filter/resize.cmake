# The control interface's Resize runs the picture primitives.
target_link_libraries(qdx_filter PUBLIC qdx_picture)

# Fuzzer builds (clang) keep the sanitizer runtimes in the executables, so a shared object cannot
# be linked with --no-undefined there; the module still builds, its fuzzing happens in-process.
if(QDX_SANITIZE STREQUAL "fuzzer" AND TARGET QDXPB_SF)
  get_target_property(_qdx_module_link QDXPB_SF LINK_OPTIONS)
  if(_qdx_module_link)
    list(REMOVE_ITEM _qdx_module_link -Wl,--no-undefined)
    set_target_properties(QDXPB_SF PROPERTIES LINK_OPTIONS "${_qdx_module_link}")
  endif()
endif()
