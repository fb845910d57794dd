/*
 * Counts calls per path to decide when to look at the capture file again, and writes only while
 * the last look found it readable. CheckFile must run for a path before WriteFile can write
 * anything there.
 */
#include "relaycast/RakNetForC/debug_tool.h"

#include <unistd.h>

#include "relaycast/RakNetForC/link_log.h"

CDebugTool::~CDebugTool() {
    LMutexGuard lock(mutex_);
    callback_ = nullptr;
    files_.clear();
}

int CDebugTool::CheckFile(const std::string& path) {
    LMutexGuard lock(mutex_);
    CFileSession& session = files_[path];
    // The first 1023 calls stop here and the 1024th looks at the file, so capture begins no sooner
    // than that.
    if (session.count++ < kCheckEvery - 1) return -1;
    session.enabled = access(path.c_str(), R_OK) == 0;
    if (!session.enabled) session.file.reset();
    session.count = 0;
    return -1;
}

int CDebugTool::WriteFile(const std::string& path, const char* data, int length) {
    LMutexGuard lock(mutex_);
    CFileSession& session = files_[path];
    if (!session.enabled || data == nullptr || length <= 0) return 0;
    // Opening truncates, so each capture starts with an empty file; a failed open is tried again
    // on the next write.
    if (!session.file) session.file.reset(fopen(path.c_str(), "wb+"));
    if (session.file) fwrite(data, 1, static_cast<size_t>(length), session.file.get());
    return 0;
}

int CDebugTool::SetBandwidthEvent(RakBandwidthEvent callback) {
    LMutexGuard lock(mutex_);
    callback_ = callback;
    return LINK_INFO("SetBandwidthEvent pFunc(%p)", reinterpret_cast<void*>(callback));
}

bool CDebugTool::HasBandwidthEvent() {
    LMutexGuard lock(mutex_);
    return callback_ != nullptr;
}

void CDebugTool::CallBandwidthEvent(HandleSocket* link, const char* address, int bandwidth,
                                    int* maxOut, unsigned char up) {
    LMutexGuard lock(mutex_);
    if (callback_ != nullptr) callback_(link, address, bandwidth, maxOut, up);
}
