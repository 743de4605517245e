// Names of the files of one recording. The base is the path up to the last '.' of its last
// component, so a '.' in a folder name never moves the index, group or later media files
// elsewhere. Every name is built bounded into the caller's buffer (MAX_PATH for the system's
// own); a name that does not fit is refused, never cut.
#pragma once

#include <cstddef>

// false when the last component has no '.' or the base does not fit.
bool GetRecordBaseName(const char* szPath, char* szBase, size_t nCap);
// base + ".idx": the index file beside a lone media file.
bool MakeIndexFileName(const char* szMediaPath, char* szOut, size_t nCap);
// base + ".grp".
bool MakeGroupFileName(const char* szMediaPath, char* szOut, size_t nCap);
// Media file n of a download from its base: n 0 "<base>.qdx", else "<base>_<n>.qdx".
bool MakeSegmentMediaName(const char* szBase, unsigned int nSegment, char* szOut, size_t nCap);
// Index file n: n 0 "<base>.idx", else "<base>_<n>.idx".
bool MakeSegmentIndexName(const char* szBase, unsigned int nSegment, char* szOut, size_t nCap);
