/*
 * Keeps one node per segment number, created on first request and found again afterwards.
 * CreatePLFile looks up or appends the node, makes it current and opens its media file if needed.
 * Nodes stand in order of request, not of number, and nothing here closes a handle before
 * FreeSegmentList.
 */
#include "record/segment_list.h"

#include <new>

#include "record/file_names.h"
#include "support/log.h"

namespace {
QDX_SEGMENT_NODE* AppendNode(QDX_SEGMENT_LIST* pList, DWORD dwNo, const char* szBase) {
    QDX_SEGMENT_NODE* pNode = new (std::nothrow) QDX_SEGMENT_NODE;
    if (pNode == nullptr) return nullptr;
    pNode->dwSegmentNo = dwNo;
    // Both names are made before the node is linked, so a name that fails leaves the list and its
    // count unchanged.
    if (!MakeSegmentMediaName(szBase, dwNo, pNode->szMediaName, sizeof(pNode->szMediaName)) ||
        !MakeSegmentIndexName(szBase, dwNo, pNode->szIndexName, sizeof(pNode->szIndexName))) {
        delete pNode;
        return nullptr;
    }
    pNode->pPrev = pList->pTail;
    if (pList->pTail) pList->pTail->pNext = pNode;
    if (!pList->pHead) pList->pHead = pNode;
    pList->pTail = pNode;
    pList->dwCount += 1;
    return pNode;
}
}  // namespace

int CreatePLFile(QDX_SEGMENT_LIST* pList, const char* szGroupPath) {
    char szBase[MAX_PATH];
    if (!GetRecordBaseName(szGroupPath, szBase, sizeof(szBase))) {
        WriteLog("???#%d QDXPB PL: CreatePLFile() error. \n", __LINE__);
        return -1;
    }
    QDX_SEGMENT_NODE* pNode = nullptr;
    if (pList->pHead == nullptr) {
        pNode = AppendNode(pList, 0, szBase);
    } else {
        for (QDX_SEGMENT_NODE* p = pList->pHead; p; p = p->pNext)
            if (p->dwSegmentNo == pList->dwWantedNo) {
                pNode = p;
                break;
            }
        if (pNode == nullptr) pNode = AppendNode(pList, pList->dwWantedNo, szBase);
    }
    if (pNode == nullptr) {
        WriteLog("???#%d QDXPB PL: CreatePLFile() error. \n", __LINE__);
        return -1;
    }
    // Set before the open: after a failed open the node stays listed and current with a null
    // handle, and a later call for its number finds it and tries again.
    pList->pCurr = pNode;
    if (pNode->hMediaFile != nullptr) return 0;
    pNode->hMediaFile = RecordFileOps().pfnOpenExisting(pNode->szMediaName, false);
    if (pNode->hMediaFile == nullptr) {
        WriteLog("???#%d QDXPB PL: CreatePLFile() error. \n", __LINE__);
        return -1;
    }
    RecordSeek(pNode->hMediaFile, 0, FILE_BEGIN);
    return 1;
}

void FreeSegmentList(QDX_SEGMENT_LIST* pList) {
    QDX_SEGMENT_NODE* p = pList->pHead;
    while (p) {
        // The link is read first because delete frees the node that holds it.
        QDX_SEGMENT_NODE* pNext = p->pNext;
        if (p->hMediaFile) RecordFileOps().pfnClose(p->hMediaFile);
        if (p->hIndexFile) RecordFileOps().pfnClose(p->hIndexFile);
        delete p;
        p = pNext;
    }
    *pList = QDX_SEGMENT_LIST{};
}
