#include "relaycast/RakNetForC/manager.h"

#include <PacketPriority.h>
#include <RakNetTypes.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "relaycast/RakNetForC/debug_tool.h"
#include "relaycast/RakNetForC/link_log.h"
#include "relaycast/RakNetForC/raknet_client.h"
#include "relaycast/RakNetForC/raknet_server.h"

namespace relaycast::link {

namespace {

constexpr int kMaxConnections = 1000;
constexpr int kShutdownBlockMs = 300;
constexpr int kStartupUnsupported = 6;

// The peer's update thread says when a cycle produced packets: the server's receive thread or
// the manager thread, whichever takes them, wakes at once instead of at its next poll.
void PacketsArrived(void* context) {
    auto* session = static_cast<SocketSession*>(context);
    {
        std::lock_guard guard(session->wakeMutex);
        if (session->wakeTarget != nullptr) session->wakeTarget->Wake();
    }
    g_oManager.Wake();
}

}  // namespace

// Never freed: sessions may end during exit.
std::mutex& PeerLifetimeLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

SocketSession::SocketSession(HandleSocket* h, RakNet::RakPeerInterface* p) : handle(h), peer(p) {}

SocketSession::~SocketSession() {
    if (m_pSocket) m_pSocket->Stop();
    // The link goes after the peer's threads, which may still be waking it.
    peer->Shutdown(kShutdownBlockMs, 0, LOW_PRIORITY);
    {
        std::lock_guard guard(wakeMutex);
        wakeTarget = nullptr;
    }
    m_pSocket.reset();
    std::lock_guard guard(PeerLifetimeLock());
    RakNet::RakPeerInterface::DestroyInstance(peer);
    LINK_INFO("[SocketSession] Shutdown hSocket[%p] m_sLocalIp[%s] m_nLocalPort[%d]",
              static_cast<void*>(handle), m_sLocalIp.c_str(), m_nLocalPort);
}

RakNetManager::RakNetManager() : core_(new ManagerCore) {
    char base[64];
    snprintf(base, sizeof(base), "./log/raknet_%d", static_cast<int>(getpid()));
    DPrintLog* log = DPrintLog::instance();
    log->SetFile(base);
    log->SetLevel(DPrintLog::kDebug);
    log->SetStderr(true);
    log->SetSyslog(false);
    LINK_INFO("[RakNetForC] start version[%s]", kLinkVersion);
}

RakNetManager::~RakNetManager() {
    if (core_->Shutdown(kThreadJoinCapMs)) {
        delete core_;
        return;
    }
    // Still reachable, so that it is not taken for a leak: the thread may run on it a while.
    static std::mutex keptMutex;
    static auto* kept = new std::vector<ManagerCore*>;
    std::lock_guard lock(keptMutex);
    kept->push_back(core_);
}

bool ManagerCore::Shutdown(int waitMs) {
    {
        LMutexGuard lock(registryMutex_);
        shutDown_ = true;
    }
    running_ = false;
    const bool ended = thread_.StopWithin(waitMs);
    for (;;) {
        HandleSocket* first = nullptr;
        {
            LMutexGuard lock(registryMutex_);
            if (registry_.empty()) break;
            first = registry_.begin()->first;
        }
        DRef<SocketSession> session = Unregister(first);
        if (!session) continue;
        LINK_INFO("[CloseSocket] client hSocket[%p]", static_cast<void*>(first));
        // A thread held up in a handler still has its reference on that link, which then goes
        // when the receive step returns; no further handler of it runs.
        Retire(std::move(session), ended);
    }
    DropRetired();
    return ended;
}

void ManagerCore::DropRetired() {
    std::vector<DRef<SocketSession>> retired;
    {
        LMutexGuard lock(registryMutex_);
        retired.swap(retired_);
    }
    retired.clear();  // each joins its server's receive thread
}

DRef<SocketSession> ManagerCore::Find(HandleSocket* h) {
    LMutexGuard lock(registryMutex_);
    auto it = registry_.find(h);
    return it == registry_.end() ? DRef<SocketSession>() : it->second;
}

int ManagerCore::CreateSocket(HandleSocket* h, const char* localIp, int localPort, int protocol) {
    const char* ip = localIp != nullptr ? localIp : "";
    LMutexGuard lock(registryMutex_);
    if (registry_.count(h) != 0) return -1;
    if (protocol == 1 || protocol == 2) {
        LINK_ERR("[CreateSocket] not enable tcp localAddr[%s] localPort[%d]", ip, localPort);
        return -2;
    }
    std::vector<unsigned short> families;
    if (protocol == RAK_PROTOCOL_IPV4) families = {AF_INET};
    if (protocol == RAK_PROTOCOL_IPV6) families = {AF_INET6};
    if (protocol == RAK_PROTOCOL_IPV4_AND_6) families = {AF_INET, AF_INET6};
    if (families.empty()) {
        LINK_ERR(
            "[RakNetManager] CreateSocket failed, hSocket[%p] localAddr[%s] localPort[%d] "
            "result[%d]",
            static_cast<void*>(h), ip, localPort, kStartupUnsupported);
        return kStartupUnsupported;
    }

    RakNet::RakPeerInterface* peer = [] {
        std::lock_guard guard(PeerLifetimeLock());
        return RakNet::RakPeerInterface::GetInstance();
    }();
    DRef<SocketSession> session(new SocketSession(h, peer));
    peer->SetPacketNotify(&PacketsArrived, session.get());
    std::vector<RakNet::SocketDescriptor> descriptors(families.size());
    for (size_t i = 0; i < families.size(); ++i) {
        descriptors[i].port = static_cast<unsigned short>(localPort);
        strncpy(descriptors[i].hostAddress, ip, sizeof(descriptors[i].hostAddress) - 1);
        descriptors[i].hostAddress[sizeof(descriptors[i].hostAddress) - 1] = '\0';
        descriptors[i].socketFamily = families[i];
    }
    // Set before Startup: afterwards the update thread reads both without a lock.
    peer->SetMaximumIncomingConnections(kMaxConnections);
    peer->SetTimeoutTime(RakNetClient::kConnectTimeoutMs, RakNet::UNASSIGNED_SYSTEM_ADDRESS);
    const RakNet::StartupResult result = peer->Startup(
        kMaxConnections, descriptors.data(), static_cast<unsigned>(descriptors.size()), -99999);
    if (result != RakNet::RAKNET_STARTED) {
        LINK_ERR(
            "[RakNetManager] CreateSocket failed, hSocket[%p] localAddr[%s] localPort[%d] "
            "result[%d]",
            static_cast<void*>(h), ip, localPort, static_cast<int>(result));
        return static_cast<int>(result);  // the session's release shuts the peer down
    }
    session->m_sLocalIp = ip;
    session->m_nLocalPort = localPort;
    session->m_nProtcol = protocol;
    registry_[h] = session;
    changed_ = true;
    LINK_INFO("[CreateSocket] hSocket[%p] localAddr[%s] localPort[%d] nProtcol[%d]",
              static_cast<void*>(h), ip, localPort, protocol);
    return 0;
}

int ManagerCore::StartClient(HandleSocket* h, const char* serverIp, int serverPort, int timeoutMs) {
    LMutexGuard lock(registryMutex_);
    auto it = registry_.find(h);
    if (it == registry_.end()) return -1;
    SocketSession& session = *it->second;
    LINK_INFO(
        "[StartClient] hSocket[%p] serverIp[%s] serverPort[%d] timeout_ms[%d] "
        "m_nProtcol[%d]",
        static_cast<void*>(h), serverIp != nullptr ? serverIp : "", serverPort, timeoutMs,
        session.m_nProtcol);
    if (!running_.exchange(true)) thread_.Start();
    if (!session.m_pSocket) {
        session.m_pSocket = std::make_unique<RakNetClient>();
        changed_ = true;
    }
    const int result = session.m_pSocket->Connect(serverIp, serverPort, timeoutMs, session.peer, h);
    thread_.Wake();
    return result;
}

int ManagerCore::StartServer(HandleSocket* h) {
    LMutexGuard lock(registryMutex_);
    auto it = registry_.find(h);
    if (it == registry_.end()) return -1;
    SocketSession& session = *it->second;
    if (!session.m_pSocket) {
        auto server = std::make_unique<RakNetServer>();
        server->Start(session.peer, h);
        std::lock_guard guard(session.wakeMutex);
        session.wakeTarget = server.get();
        session.m_pSocket = std::move(server);
    }
    changed_ = true;
    LINK_INFO("[StartServer] hSocket[%p] m_sLocalIp[%s] m_nLocalPort[%d] m_nProtcol[%d]",
              static_cast<void*>(h), session.m_sLocalIp.c_str(), session.m_nLocalPort,
              session.m_nProtcol);
    return 0;
}

DRef<SocketSession> ManagerCore::Unregister(HandleSocket* h) {
    LMutexGuard lock(registryMutex_);
    auto it = registry_.find(h);
    if (it == registry_.end()) return {};
    DRef<SocketSession> session = std::move(it->second);
    registry_.erase(it);
    changed_ = true;
    return session;
}

void ManagerCore::Retire(DRef<SocketSession> session, bool wait) {
    session->closed = true;
    if (auto* client = dynamic_cast<RakNetClient*>(session->m_pSocket.get()))
        client->StopDispatch();
    // A server's handlers run on its own receive thread, which holds a reference of its own while
    // a handler sends: the thread ends here, so that no handler runs once CloseSocket has returned
    // and the last reference is never dropped on the thread that the session's end must join.
    auto* server = dynamic_cast<RakNetServer*>(session->m_pSocket.get());
    if (server != nullptr && wait && server->OnOwnThread()) {
        // A handler closing its own server link: its thread ends when the handler returns, and
        // the manager thread drops the link then, since a thread cannot join itself (it is
        // started here in a process that has server links only).
        server->SignalStop();
        bool start = false;
        {
            LMutexGuard lock(registryMutex_);
            retired_.push_back(std::move(session));
            start = !shutDown_ && !running_.exchange(true);
        }
        if (start) thread_.Start();
        thread_.Wake();
        return;
    }
    if (server != nullptr && wait) server->Stop();
    // Wait for a receive step that is running now, unless this is that step's own thread (a
    // handler closing its link): it sees the flag before its next handler.
    if (wait && managerThreadId_.load() != std::this_thread::get_id())
        std::lock_guard running(session->dispatchMutex);
    // Dropped here, without the registry lock: the peer's shutdown blocks for a moment.
    session.reset();
}

int ManagerCore::CloseSocket(HandleSocket* h) {
    DRef<SocketSession> session = Unregister(h);
    if (!session) return -1;
    LINK_INFO("[CloseSocket] client hSocket[%p]", static_cast<void*>(h));
    Retire(std::move(session));
    return 0;
}

int ManagerCore::CloseClient(HandleSocket* h, const char* ip, int port) {
    DRef<SocketSession> session = Find(h);
    if (!session) return -1;
    if (session->m_pSocket) session->m_pSocket->CloseClient(h, true);
    session = Unregister(h);
    LINK_INFO("[CloseSocket] client hSocket[%p] remoteAddr[%s] remotePort[%d]",
              static_cast<void*>(h), ip != nullptr ? ip : "", port);
    if (session) Retire(std::move(session));
    return 0;
}

int ManagerCore::CloseServer(HandleSocket* h, HandleSocket* client) {
    DRef<SocketSession> session = Find(h);
    if (!session || !session->m_pSocket) return -1;
    LINK_INFO("[CloseSocket] client hSocket[%p] hClientSocket[%p]", static_cast<void*>(h),
              static_cast<void*>(client));
    if (auto* server = dynamic_cast<RakNetServer*>(session->m_pSocket.get())) {
        server->CloseClient(client, true);
    } else if (client != nullptr) {
        session->m_pSocket->CloseClient(h, true);
    }
    return 0;
}

int ManagerCore::CloseAllClientConn(HandleSocket* h) {
    DRef<SocketSession> session = Find(h);
    if (!session) return -1;
    LINK_INFO("[CloseAllClientConn] client hSocket[%p] m_sLocalIp[%s] m_nLocalPort[%d]",
              static_cast<void*>(h), session->m_sLocalIp.c_str(), session->m_nLocalPort);
    if (auto* server = dynamic_cast<RakNetServer*>(session->m_pSocket.get()))
        server->CloseAllClient(true);
    return 0;
}

int ManagerCore::Pass() {
    managerThreadId_ = std::this_thread::get_id();
    if (!running_) return -1;
    DropRetired();
    std::unique_lock<LMutex> lock(registryMutex_);
    if (registry_.empty()) return 0;
    const size_t count = registry_.size();
    int result = 0;
    HandleSocket* next = registry_.begin()->first;
    for (auto it = registry_.lower_bound(next); it != registry_.end();
         it = registry_.upper_bound(next)) {
        next = it->first;
        if (!it->second->m_pSocket) continue;
        DRef<SocketSession> session = it->second;
        lock.unlock();
        int step = 0;
        {
            std::lock_guard dispatch(session->dispatchMutex);
            if (!session->closed) step = session->m_pSocket->Heatbeat();
        }
        if (result == 0) result = step;
        session.reset();
        lock.lock();
        if (registry_.empty() || registry_.size() != count || changed_) {
            changed_ = false;
            break;
        }
    }
    return result != 0 ? 1 : 0;
}

}  // namespace relaycast::link
