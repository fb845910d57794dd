// CDebugTool (the exported g_oDebugTool): the send capture, which appends every payload of a
// stream to a file while an operator keeps that file readable, and the holder of the one
// bandwidth callback. Everything here runs under the tool's recursive mutex, so a callback may call
// back into the tool.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "RakNetForC.h"
#include "relaycast/util/mutex.h"

class CDebugTool {
  public:
    // Capture is re-decided on every this many calls for a path.
    static constexpr int kCheckEvery = 1024;

    CDebugTool() = default;
    ~CDebugTool();
    CDebugTool(const CDebugTool&) = delete;
    CDebugTool& operator=(const CDebugTool&) = delete;

    int CheckFile(const std::string& path);
    int WriteFile(const std::string& path, const char* data, int length);
    int SetBandwidthEvent(RakBandwidthEvent callback);
    bool HasBandwidthEvent();
    void CallBandwidthEvent(HandleSocket* link, const char* address, int bandwidth, int* maxOut,
                            unsigned char up);

  private:
    struct FileClose {
        void operator()(FILE* file) const { fclose(file); }
    };
    struct CFileSession {
        int count = 0;
        bool enabled = false;
        std::unique_ptr<FILE, FileClose> file;
    };

    LMutex mutex_;
    std::map<std::string, CFileSession> files_;  // guarded by mutex_
    RakBandwidthEvent callback_ = nullptr;       // guarded by mutex_
};

extern CDebugTool g_oDebugTool;
