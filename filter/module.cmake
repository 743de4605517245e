# The module libQDXPB_SF.so: the filter library behind four exported functions. Hidden
# visibility and the version script keep every other name inside. The module also links the
# download sessions (qdx_download, which depends on the filter, not the other way) and
# registers their factory with the filter when it is loaded.
add_library(QDXPB_SF SHARED ${CMAKE_CURRENT_LIST_DIR}/module/exports.cpp)
target_link_libraries(QDXPB_SF PRIVATE qdx_download qdx_filter)
set_target_properties(QDXPB_SF PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/module/qdxpb_sf.map)
target_link_options(QDXPB_SF PRIVATE -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/module/qdxpb_sf.map)
# Every name resolved at link time, except in sanitizer builds, whose runtimes (and the fuzzer's
# coverage hooks) come from the executable that loads the module.
if(QDX_SANITIZE STREQUAL "")
  target_link_options(QDXPB_SF PRIVATE -Wl,--no-undefined)
endif()

# Fuzzer builds (clang) keep the sanitizer runtimes in the executables, so a shared object cannot
# be linked with --no-undefined there; the module still builds, its fuzzing happens in-process.
if(QDX_SANITIZE STREQUAL "fuzzer")
  get_target_property(_qdx_module_link QDXPB_SF LINK_OPTIONS)
  if(_qdx_module_link)
    list(REMOVE_ITEM _qdx_module_link -Wl,--no-undefined)
    set_target_properties(QDXPB_SF PROPERTIES LINK_OPTIONS "${_qdx_module_link}")
  endif()
endif()
