// The link layer's C interface inside Relaycast. A caller names each link by the address of a
// HandleSocket that it owns and fills with its handlers; the address must stay valid until
// CloseSocket (or CloseClient) has returned. Every handler of a HandleSocket runs on the link
// manager thread, one at a time; the payload passed to pData and pDataEx is lent for the call only,
// unless pDataEx keeps its packet (result 0), which the caller then releases with MemFree.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The functions below are what libRelaycast exports of its link layer.
#define RAKNETFORC_API __attribute__((visibility("default")))

typedef struct HandleSocket HandleSocket;

// accepted is null on a client link; on a server link the handler stores the new client's
// HandleSocket through it.
typedef void (*RakConnHandler)(HandleSocket* h, HandleSocket** accepted, const char* addr);
typedef void (*RakDataHandler)(HandleSocket* h, const char* payload, int length, int ssrc,
                               long timestamp, char payloadType, unsigned short sequence,
                               const char* addr);
// messageId: the reliable-UDP identifier that reported the loss on a client link; 0 for a
// disconnection notification and -1 for any other loss on a server link.
typedef void (*RakCloseHandler)(HandleSocket* h, int messageId, const char* addr);
// Result 0 keeps the packet (and the payload in it) until MemFree; anything else releases it.
typedef int (*RakDataExHandler)(void* packet, HandleSocket* h, const char* payload, int length,
                                int ssrc, long timestamp, char payloadType, unsigned short sequence,
                                const char* addr);
// Asked on every bandwidth step; the callee writes the highest rate it allows into *maxOut.
typedef void (*RakBandwidthEvent)(HandleSocket* h, const char* addr, int bandwidth, int* maxOut,
                                  unsigned char up);

// Bit 0 of flags: sends on this link pass the bandwidth gate.
#define RAK_FLAG_BANDWIDTH_GATE 0x01

struct HandleSocket {
    RakConnHandler pConn;
    RakDataHandler pData;
    RakCloseHandler pClose;
    RakDataExHandler pDataEx;
    uint8_t flags;
    void* pUser;
};

// Filled by GetNetStatisticsToNetStatus: the last second of one connection (or of the whole peer).
typedef struct LinkNetStatus {
    double bytesInSendBuffer[4];
    uint64_t bytesInResendBuffer;
    float packetlossLastSecond;
    uint64_t userBytesPushed;
    uint64_t userBytesSent;
    uint64_t userBytesResent;
    uint64_t userBytesReceivedProcessed;
    uint64_t userBytesReceivedIgnored;
    uint64_t actualBytesSent;
    uint64_t actualBytesReceived;
    int rtt;
} LinkNetStatus;

// Opaque: raw RTP is not built in, and nothing reads the record.
typedef struct RawRtpSocket RawRtpSocket;

// Protocol codes of CreateSocket.
#define RAK_PROTOCOL_IPV4 0
#define RAK_PROTOCOL_IPV6 4
#define RAK_PROTOCOL_IPV4_AND_6 8

RAKNETFORC_API int CreateSocket(HandleSocket* h, const char* localIp, int localPort, int protocol);
RAKNETFORC_API int StartClient(HandleSocket* h, const char* serverIp, int serverPort,
                               int timeoutMs);
RAKNETFORC_API long SendToServer(const char* serverIp, int serverPort, HandleSocket* h,
                                 const char* data, int length, int priority, int ssrc, int reserved,
                                 long timestamp, char payloadType, unsigned short sequence);
RAKNETFORC_API int CloseSocket(HandleSocket* h);
RAKNETFORC_API void MemFree(HandleSocket* h, void* packet);
// ip must hold 64 bytes.
RAKNETFORC_API int GetNatAddrs(HandleSocket* h, char* ip, int* port);
RAKNETFORC_API const char* GetNetStatus(HandleSocket* h, HandleSocket* link);
RAKNETFORC_API void CleanSendCache(HandleSocket* h, HandleSocket* link);
RAKNETFORC_API void SetBandwidthEvent(RakBandwidthEvent callback);
RAKNETFORC_API void SetLogPath(const char* dir);
RAKNETFORC_API void SetLogFileMaxSize(unsigned size);
RAKNETFORC_API int SetSendingMode(void* mode);
RAKNETFORC_API const char* Version(void);
RAKNETFORC_API void RKLog(const char* file, int line, const char* module, int level,
                          const char* format, ...) __attribute__((format(printf, 5, 6)));

// The server role and the statistics read-outs; no caller in the system uses them.
RAKNETFORC_API int StartServer(HandleSocket* h);
RAKNETFORC_API int CloseServer(HandleSocket* h, HandleSocket* client);
RAKNETFORC_API int CloseClient(HandleSocket* h, const char* ip, int port);
RAKNETFORC_API long SendToClient(HandleSocket* h, HandleSocket* client, const char* data,
                                 int length, int priority, int ssrc, int reserved, long timestamp,
                                 char payloadType, unsigned short sequence);
RAKNETFORC_API int SetNatServer(HandleSocket* h, const char* ip, int port);
RAKNETFORC_API int CloseAllClientConn(HandleSocket* h);
RAKNETFORC_API const char* GetNetStatusForAddr(HandleSocket* h, HandleSocket* link, const char* ip,
                                               int port);
// The text stays valid until the next call for the same link.
RAKNETFORC_API const char* GetNetStatusEx(HandleSocket* h, HandleSocket* link, const char* ip,
                                          int port);
RAKNETFORC_API void GetNetStatisticsToNetStatus(LinkNetStatus* out, HandleSocket* h,
                                                HandleSocket* link, char* ip, int port);
RAKNETFORC_API void CleanCache(HandleSocket* h, HandleSocket* link, const char* ip, int port);
RAKNETFORC_API void SetMaxResendCache(HandleSocket* h, HandleSocket* link, int maxAudioSize,
                                      int maxVideoSize);
RAKNETFORC_API int CreateRawRtpSocket(RawRtpSocket* raw, const char* ip, int port, int flag);
RAKNETFORC_API void CloseRawRtpSocket(RawRtpSocket* raw);
RAKNETFORC_API void SendToRawRtpClient(RawRtpSocket* raw, const char* data, int length, int ssrc,
                                       long timestamp, char payloadType);
RAKNETFORC_API void SendToRawRtpServer(RawRtpSocket* raw, const char* data, int length, int ssrc,
                                       long timestamp, char payloadType);

// Log levels of RKLog.
#define RK_LOG_DEBUG 2
#define RK_LOG_INFO 4
#define RK_LOG_ERR 6

#ifdef __cplusplus
}
#endif
