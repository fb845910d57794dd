// The link layer's exported C interface. Every function looks its HandleSocket up in the registry
// and works on the session with a reference held, so a concurrent CloseSocket never pulls the link
// out from under a call.
#include <RakNetStatistics.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "RakNetForC.h"
#include "relaycast/RakNetForC/debug_tool.h"
#include "relaycast/RakNetForC/kept_packet.h"
#include "relaycast/RakNetForC/link_log.h"
#include "relaycast/RakNetForC/manager.h"
#include "relaycast/RakNetForC/raknet_server.h"

using relaycast::link::KeptPacket;
using relaycast::link::SocketSession;

namespace {

// h wins when both handles are given; link counts only when h is null. Callers that pass a handle
// on to the session must repeat the same choice, or they would act on a different handle from the
// one looked up.
DRef<SocketSession> Lookup(HandleSocket* h, HandleSocket* link) {
    return g_oManager.Find(h != nullptr ? h : link);
}

}  // namespace

extern "C" {

// Must come before StartClient or StartServer, which find h in the registry. ManagerCore returns 0
// on success, -1 for a handle already registered, -2 for protocol 1 or 2, and otherwise a positive
// startup result, so callers must compare with 0 and not just test for a negative value.
int CreateSocket(HandleSocket* h, const char* localIp, int localPort, int protocol) {
    return g_oManager.CreateSocket(h, localIp, localPort, protocol);
}

int StartClient(HandleSocket* h, const char* serverIp, int serverPort, int timeoutMs) {
    return g_oManager.StartClient(h, serverIp, serverPort, timeoutMs);
}

long SendToServer(const char* serverIp, int serverPort, HandleSocket* h, const char* data,
                  int length, int priority, int ssrc, int reserved, long timestamp,
                  char payloadType, unsigned short sequence) {
    char path[64];
    // The prefix has 17 characters and an int at most 11, so the name fits the buffer with room to
    // spare.
    snprintf(path, sizeof(path), "/opt/debug/sends_%d", ssrc);
    // CheckFile comes first because it alone turns capture on or off; its result is -1 in every
    // case and says nothing. Both calls precede the lookup, so a payload is captured even when the
    // send then fails with -1.
    g_oDebugTool.CheckFile(path);
    g_oDebugTool.WriteFile(path, data, length);
    DRef<SocketSession> session = g_oManager.Find(h);
    // A link that was created but not yet started is in the registry with a null m_pSocket, so
    // both tests are needed.
    if (!session || !session->m_pSocket) return -1;
    return session->m_pSocket->Send(h, serverIp, serverPort, data, length, priority, ssrc, reserved,
                                    timestamp, payloadType, sequence);
}

int CloseSocket(HandleSocket* h) {
    return g_oManager.CloseSocket(h);
}

// packet must be a pointer to a KeptPacket or null, for which delete does nothing. The handle
// takes no part, so no lookup can fail here.
void MemFree(HandleSocket*, void* packet) {
    // A kept packet holds only its own bytes, whether or not its link is still open.
    delete static_cast<KeptPacket*>(packet);
}

int GetNatAddrs(HandleSocket* h, char* ip, int* port) {
    DRef<SocketSession> session = g_oManager.Find(h);
    if (!session || !session->m_pSocket) return -1;
    return session->m_pSocket->GetNatAddrs(h, ip, port);
}

// The result is a string literal, which the caller must not free.
const char* GetNetStatus(HandleSocket*, HandleSocket*) {
    return "";
}

void CleanSendCache(HandleSocket* h, HandleSocket* link) {
    DRef<SocketSession> session = Lookup(h, link);
    if (session && session->m_pSocket) session->m_pSocket->CleanSendCache(h != nullptr ? h : link);
}

void SetBandwidthEvent(RakBandwidthEvent callback) {
    g_oDebugTool.SetBandwidthEvent(callback);
}

void SetLogPath(const char* dir) {
    // A folder too long for the base name is refused rather than cut: a cut name would put the
    // log files somewhere nobody asked for.
    char base[512];
    // A null dir means the current directory; "/tmp" in process 42 gives "/tmp/raknet_42".
    // snprintf returns the length it needed without the terminator, so 511 still fits and 512 is
    // refused, leaving the logger's earlier base name in use.
    const int n = snprintf(base, sizeof(base), "%s/raknet_%d", dir != nullptr ? dir : ".",
                           static_cast<int>(getpid()));
    if (n < 0 || static_cast<size_t>(n) >= sizeof(base)) return;
    DPrintLog::instance()->SetFile(base);
}

void SetLogFileMaxSize(unsigned size) {
    DPrintLog::instance()->SetFileSize(size);
}

int SetSendingMode(void*) {
    return 0;
}

const char* Version(void) {
    return "4.110767 ";
}

void RKLog(const char* file, int line, const char* module, int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // LogV uses up args, so it must not be read again before va_end.
    DPrintLog::instance()->LogV(file, line, module, level, format, args);
    va_end(args);
}

int StartServer(HandleSocket* h) {
    return g_oManager.StartServer(h);
}

// Closes a client of h, not h itself: the link stays registered until CloseSocket.
int CloseServer(HandleSocket* h, HandleSocket* client) {
    return g_oManager.CloseServer(h, client);
}

// Goes further than CloseServer: h is also taken out of the registry, so later calls with it find
// nothing. ip and port only appear in the log.
int CloseClient(HandleSocket* h, const char* ip, int port) {
    return g_oManager.CloseClient(h, ip, port);
}

long SendToClient(HandleSocket* h, HandleSocket* client, const char* data, int length, int priority,
                  int ssrc, int reserved, long timestamp, char payloadType,
                  unsigned short sequence) {
    DRef<SocketSession> session = g_oManager.Find(h);
    // A client link has no clients: it would send to every server.
    if (!session ||
        dynamic_cast<relaycast::link::RakNetServer*>(session->m_pSocket.get()) == nullptr)
        return -1;
    // The client handle alone names the receiver, hence the null address and port 0. The cast
    // above also yields null for a link that was never started, so m_pSocket is known to be set
    // here.
    return session->m_pSocket->Send(client, nullptr, 0, data, length, priority, ssrc, reserved,
                                    timestamp, payloadType, sequence);
}

int SetNatServer(HandleSocket* h, const char* ip, int port) {
    DRef<SocketSession> session = g_oManager.Find(h);
    if (!session || !session->m_pSocket) return -1;
    return session->m_pSocket->SetNatServer(h, ip, port);
}

// On a client link this closes nothing and still returns 0; -1 means only that h is not
// registered.
int CloseAllClientConn(HandleSocket* h) {
    return g_oManager.CloseAllClientConn(h);
}

const char* GetNetStatusForAddr(HandleSocket*, HandleSocket*, const char*, int) {
    return "";
}

const char* GetNetStatusEx(HandleSocket* h, HandleSocket* link, const char* ip, int port) {
    DRef<SocketSession> session = Lookup(h, link);
    if (!session || !session->m_pSocket) return "";
    return session->m_pSocket->GetNetStatusEx(h != nullptr ? h : link, ip, port);
}

// Each early return leaves *out untouched, so the caller must fill in its defaults beforehand.
void GetNetStatisticsToNetStatus(LinkNetStatus* out, HandleSocket* h, HandleSocket* link, char* ip,
                                 int port) {
    if (out == nullptr) return;
    DRef<SocketSession> session = Lookup(h, link);
    if (!session || !session->m_pSocket) return;
    RakNet::RakNetStatistics stats;
    // Starts below zero so that a round-trip time nobody filled in fails the test at the end, and
    // out->rtt keeps its old value. A positive time is cut to whole units: 0.4 is stored as 0.
    double rtt = -1;
    // The port is narrowed to a signed short: 50000 becomes -15536, which has the same 16 bits, so
    // the receiver must read it as unsigned.
    if (!session->m_pSocket->GetNetStatistics(&rtt, &stats, h != nullptr ? h : link, ip,
                                              static_cast<short>(port)))
        return;
    // One entry for each of the library's four packet priorities.
    for (int i = 0; i < 4; ++i)
        out->bytesInSendBuffer[i] = stats.bytesInSendBuffer[i];
    out->bytesInResendBuffer = stats.bytesInResendBuffer;
    out->packetlossLastSecond = stats.packetlossLastSecond;
    // These come from the last-second figures, not from running totals, so they rise and fall
    // between calls.
    out->userBytesPushed = stats.valueOverLastSecond[RakNet::USER_MESSAGE_BYTES_PUSHED];
    out->userBytesSent = stats.valueOverLastSecond[RakNet::USER_MESSAGE_BYTES_SENT];
    out->userBytesResent = stats.valueOverLastSecond[RakNet::USER_MESSAGE_BYTES_RESENT];
    out->userBytesReceivedProcessed =
        stats.valueOverLastSecond[RakNet::USER_MESSAGE_BYTES_RECEIVED_PROCESSED];
    out->userBytesReceivedIgnored =
        stats.valueOverLastSecond[RakNet::USER_MESSAGE_BYTES_RECEIVED_IGNORED];
    out->actualBytesSent = stats.valueOverLastSecond[RakNet::ACTUAL_BYTES_SENT];
    out->actualBytesReceived = stats.valueOverLastSecond[RakNet::ACTUAL_BYTES_RECEIVED];
    if (rtt > 0) out->rtt = static_cast<int>(rtt);
}

void CleanCache(HandleSocket*, HandleSocket*, const char*, int) {}

void SetMaxResendCache(HandleSocket* h, HandleSocket* link, int maxAudioSize, int maxVideoSize) {
    DRef<SocketSession> session = Lookup(h, link);
    // The two failures are logged apart: a handle that is not registered, and a link that is
    // registered but not started. The null test on session must come first, as the second test
    // dereferences it.
    if (!session) {
        LINK_ERR(
            "[RakNetManager] SetMaxResendCache not found, hSocket[%p] nMaxAudioSize[%d] "
            "nMaxVideoSize[%d]",
            static_cast<void*>(h), maxAudioSize, maxVideoSize);
    } else if (!session->m_pSocket) {
        LINK_ERR(
            "[RakNetManager] SetMaxResendCache session->m_pSocket is null, hSocket[%p] "
            "nMaxAudioSize[%d] nMaxVideoSize[%d]",
            static_cast<void*>(h), maxAudioSize, maxVideoSize);
    } else {
        LINK_INFO(
            "[RakNetManager] SetMaxResendCache hSocket[%p] nMaxAudioSize[%d] "
            "nMaxVideoSize[%d]",
            static_cast<void*>(h), maxAudioSize, maxVideoSize);
    }
}

// Shared by the four raw RTP exports, so that each refused call leaves the same log line.
static void RawRtpRefused() {
    LINK_ERR("[RakNetManager] CreateRawRtpSocket not support, because not enable rtp");
}

int CreateRawRtpSocket(RawRtpSocket*, const char*, int, int) {
    RawRtpRefused();
    return -1;
}
// With no return value, the log line is the only sign of the refusal; the two send functions below
// behave the same way.
void CloseRawRtpSocket(RawRtpSocket*) {
    RawRtpRefused();
}
void SendToRawRtpClient(RawRtpSocket*, const char*, int, int, long, char) {
    RawRtpRefused();
}
void SendToRawRtpServer(RawRtpSocket*, const char*, int, int, long, char) {
    RawRtpRefused();
}

}  // extern "C"
