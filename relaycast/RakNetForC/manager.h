// RakNetManager (the exported g_oManager): the registry from HandleSocket address to its
// SocketSession, and the link manager thread that runs every client link's receive step, so that
// all handlers of a HandleSocket run on that one thread.
//
// The registry and its thread live in a ManagerCore on the heap. At process exit the manager waits
// at most 2 s for the thread; a thread held up in a handler keeps its core, which is then never
// freed, so nothing it touches after the handler returns has gone.
//
// Locks: the registry lock (recursive) guards the registry and the changed flag; it is never held
// while a receive step, a handler or a send runs, nor while a peer shuts down. Each session's
// dispatch lock is held by the manager thread for the length of that link's receive step; closing
// a link takes it once, and closing a server link also ends the server's receive thread, so no
// handler runs on a HandleSocket after CloseSocket has returned. A server's handler may close its
// own server link: no further handler of it runs, and the manager thread drops the link once that
// handler has returned, so a handler that then blocks holds up the client links' receive steps.
#pragma once

#include <RakPeerInterface.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RakNetForC.h"
#include "relaycast/RakNetForC/raknet_socket.h"
#include "relaycast/util/mutex.h"
#include "relaycast/util/ref_obj.h"
#include "relaycast/util/thread.h"

namespace relaycast::link {

// The text of Version(), trailing blank included: callers compare it whole.
inline constexpr const char* kLinkVersion = "4.110767 ";

// The library counts its peers in process-wide tables that have no lock of their own, so every
// peer of the process is made and destroyed under this lock.
std::mutex& PeerLifetimeLock();

class SocketSession : public DRefObj {
  public:
    SocketSession(HandleSocket* h, RakNet::RakPeerInterface* peer);
    ~SocketSession() override;

    HandleSocket* const handle;
    RakNet::RakPeerInterface* const peer;
    std::string m_sLocalIp;
    int m_nLocalPort = 0;
    int m_nProtcol = 0;
    std::unique_ptr<RakNetSocket> m_pSocket;  // set once, under the registry lock
    // A link with a receive thread of its own, woken by the peer's update thread. The lock makes
    // the last wake-up end before the link goes: the peer stops its thread through plain flags.
    std::mutex wakeMutex;
    RakNetSocket* wakeTarget = nullptr;  // guarded by wakeMutex
    std::atomic<bool> closed{false};
    std::mutex dispatchMutex;
};

class ManagerCore {
  public:
    ManagerCore() = default;
    ManagerCore(const ManagerCore&) = delete;
    ManagerCore& operator=(const ManagerCore&) = delete;

    int CreateSocket(HandleSocket* h, const char* localIp, int localPort, int protocol);
    int StartClient(HandleSocket* h, const char* serverIp, int serverPort, int timeoutMs);
    int StartServer(HandleSocket* h);
    int CloseSocket(HandleSocket* h);
    int CloseClient(HandleSocket* h, const char* ip, int port);
    int CloseServer(HandleSocket* h, HandleSocket* client);
    int CloseAllClientConn(HandleSocket* h);

    // The session of h with a reference held, or none.
    DRef<SocketSession> Find(HandleSocket* h);
    bool ThreadRunning() const { return running_; }
    // The manager thread looks at its links at once.
    void Wake() { thread_.Wake(); }
    // Ends the manager thread, waiting at most waitMs, and closes every link. False when the
    // thread is still inside a receive step: the core must then never be destroyed.
    bool Shutdown(int waitMs);

  private:
    class ManagerThread : public LThread {
      public:
        explicit ManagerThread(ManagerCore& manager) : manager_(manager) {}
        ~ManagerThread() override { Stop(); }
        int heartbeat() override { return manager_.Pass(); }

      private:
        ManagerCore& manager_;
    };

    int Pass();
    // Drops the server links that their own handlers closed, joining their receive threads.
    void DropRetired();
    // Takes h out of the registry and returns its session; the caller drops it unlocked.
    DRef<SocketSession> Unregister(HandleSocket* h);
    // Closes the session's link; wait: first for a receive step of it that is running now.
    void Retire(DRef<SocketSession> session, bool wait = true);

    LMutex registryMutex_;
    std::map<HandleSocket*, DRef<SocketSession>> registry_;  // guarded by registryMutex_
    bool changed_ = false;                                   // guarded by registryMutex_
    std::vector<DRef<SocketSession>> retired_;               // guarded by registryMutex_
    bool shutDown_ = false;                                  // guarded by registryMutex_
    std::atomic<bool> running_{false};
    std::atomic<std::thread::id> managerThreadId_{};
    ManagerThread thread_{*this};
};

class RakNetManager {
  public:
    RakNetManager();
    ~RakNetManager();
    RakNetManager(const RakNetManager&) = delete;
    RakNetManager& operator=(const RakNetManager&) = delete;

    static constexpr int kThreadJoinCapMs = 2000;

    int CreateSocket(HandleSocket* h, const char* localIp, int localPort, int protocol) {
        return core_->CreateSocket(h, localIp, localPort, protocol);
    }
    int StartClient(HandleSocket* h, const char* serverIp, int serverPort, int timeoutMs) {
        return core_->StartClient(h, serverIp, serverPort, timeoutMs);
    }
    int StartServer(HandleSocket* h) { return core_->StartServer(h); }
    int CloseSocket(HandleSocket* h) { return core_->CloseSocket(h); }
    int CloseClient(HandleSocket* h, const char* ip, int port) {
        return core_->CloseClient(h, ip, port);
    }
    int CloseServer(HandleSocket* h, HandleSocket* client) { return core_->CloseServer(h, client); }
    int CloseAllClientConn(HandleSocket* h) { return core_->CloseAllClientConn(h); }
    DRef<SocketSession> Find(HandleSocket* h) { return core_->Find(h); }
    bool ThreadRunning() const { return core_->ThreadRunning(); }
    void Wake() { core_->Wake(); }

  private:
    ManagerCore* const core_;
};

}  // namespace relaycast::link

extern relaycast::link::RakNetManager g_oManager;
