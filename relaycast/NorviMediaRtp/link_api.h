// The link layer functions and the clock that the sessions use, as one table. Relaycast fills it
// with the link layer's own exports; tests put a link and a clock of their own in its place.
#pragma once

#include <cstdint>

#include "relaycast/inc/RakNetForC.h"

namespace relaycast::nmr {

struct LinkApi {
    int (*CreateSocket)(HandleSocket* h, const char* localIp, int localPort, int protocol);
    int (*StartClient)(HandleSocket* h, const char* serverIp, int serverPort, int timeoutMs);
    long (*SendToServer)(const char* serverIp, int serverPort, HandleSocket* h, const char* data,
                         int length, int priority, int ssrc, int reserved, long timestamp,
                         char payloadType, unsigned short sequence);
    int (*CloseSocket)(HandleSocket* h);
    void (*MemFree)(HandleSocket* h, void* packet);
    int (*GetNatAddrs)(HandleSocket* h, char* ip, int* port);
    const char* (*GetNetStatus)(HandleSocket* h, HandleSocket* link);
    void (*CleanSendCache)(HandleSocket* h, HandleSocket* link);
    void (*SetBandwidthEvent)(RakBandwidthEvent callback);
    void (*SetLogPath)(const char* dir);
    void (*SetLogFileMaxSize)(unsigned size);
    int (*SetSendingMode)(void* mode);
    const char* (*Version)();
    // The calendar clock in milliseconds that timers, time-outs and ages are read from.
    uint64_t (*Now)();
};

}  // namespace relaycast::nmr
