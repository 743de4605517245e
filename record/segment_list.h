// The media files of one download as a list of nodes, and the opening of the wanted one for
// the playback-load thread.
#pragma once

#include "record/record_file_ops.h"

// One media file of a download.
struct QDX_SEGMENT_NODE {
    DWORD dwSegmentNo = 0;
    char szMediaName[MAX_PATH] = {};
    HANDLE hMediaFile = nullptr;
    char szIndexName[MAX_PATH] = {};
    HANDLE hIndexFile = nullptr;
    DWORD dwFileBytes = 0;  // copied from the channel record after every frame
    QDX_SEGMENT_NODE* pPrev = nullptr;
    QDX_SEGMENT_NODE* pNext = nullptr;
};

// The list owns its nodes; FreeSegmentList closes their handles and frees them.
struct QDX_SEGMENT_LIST {
    DWORD dwCount = 0;
    QDX_SEGMENT_NODE* pHead = nullptr;
    QDX_SEGMENT_NODE* pTail = nullptr;
    QDX_SEGMENT_NODE* pCurr = nullptr;
    DWORD dwWantedNo = 0;
};

// Makes the wanted media file current (the first call makes node 0, "<base>.qdx" of the group
// path; later numbers get "<base>_<n>.qdx") and opens it when it is not open yet. 1 it was
// opened now, at position 0; 0 it was open already (nothing else happens); -1 it could not be
// opened or named (handle stays 0, logged).
int CreatePLFile(QDX_SEGMENT_LIST* pList, const char* szGroupPath);
void FreeSegmentList(QDX_SEGMENT_LIST* pList);
