/*
 * Makes the holder and configuration objects of the HTTP readers and passes their reply parsing,
 * close request and Hask login to free functions. Each Init ends in Attach, which puts the objects
 * into the reader, so the destructor has a channel to close only after a successful Init.
 */
#include "readers/http_readers.h"

#include <new>

#include "device/device_login.h"
#include "device/hask_login.h"
#include "readers/download_compose.h"

// Runs before the base destructor frees m_pHolder. A virtual call made here resolves to this
// class's ClosePlay, not to an override in a derived class.
HttpSessionReader::~HttpSessionReader() {
    if (m_pHolder && m_pHolder->m_pMediaDataRec && m_pHolder->m_pMediaDataRec->hAuxSocket != 0)
        ClosePlay(m_pHolder.get());
}

int HttpSessionReader::Init() {
    std::unique_ptr<MediaDataHolder> pHolder(new (std::nothrow) SessionDataHolder);
    std::unique_ptr<MediaConfig> pConfig(new (std::nothrow) HttpSessionMediaConfig);
    // Only pConfig is tested, because Attach refuses a null holder itself but accepts a null
    // configuration.
    return pConfig ? Attach(std::move(pHolder), std::move(pConfig)) : 0;
}

int HttpSessionReader::ParserLoginKeys(const char* szReply, DWORD, MediaDataHolder* pHolder) {
    return ParserLoginKeysSession(szReply, pHolder);
}
int HttpSessionReader::ClosePlay(MediaDataHolder* pHolder) {
    // The :: is needed; without it the method would call itself without end.
    return ::ClosePlay(pHolder);
}

int HttpCgiReader::Init() {
    std::unique_ptr<MediaDataHolder> pHolder(new (std::nothrow) CgiDataHolder);
    std::unique_ptr<MediaConfig> pConfig(new (std::nothrow) HttpCgiMediaConfig);
    return pConfig ? Attach(std::move(pHolder), std::move(pConfig)) : 0;
}

int HttpCgiReader::ParserLoginKeys(const char* szReply, DWORD, MediaDataHolder* pHolder) {
    return ParserLoginKeysCgi(szReply, pHolder);
}

int QDXHaskDWReader::Init() {
    return Attach(std::unique_ptr<MediaDataHolder>(new (std::nothrow) SessionDataHolder), nullptr);
}

int QDXHaskDWReader::Login(MediaDataHolder* pHolder) {
    return HaskLogin(pHolder);
}

int QDXHaskDWReader::ComposeImageFrame(MediaDataHolder* pHolder) {
    // The block stream needs the download request's block state, which only the download's
    // holder carries.
    auto* pSession = dynamic_cast<SessionDataHolder*>(pHolder);
    return pSession != nullptr ? ComposeHaskBlockFrame(*pSession) : 0;
}
