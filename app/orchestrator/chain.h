// A row of module sessions that carries one stream, source first. Its owner creates the sessions,
// sets their keys, and binds them; every chain is bound from the sink back, so that no session
// delivers before its downstream is ready, and torn down from the source, so that nothing is
// delivered into a deleted session. A module that cannot be loaded leaves its place empty and the
// chain is built from the sessions that exist.
//
// Used on the bridge's thread; the status reader of the notifications reads sessions under the
// orchestrator's stream lock.
#pragma once

#include <initializer_list>
#include <vector>

#include "app/orchestrator/module_calls.h"

namespace quentava {

class Chain {
  public:
    Chain(const ModuleCalls& calls, std::initializer_list<ModuleType> modules);
    ~Chain() { TearDown(); }
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;

    // Creates the sessions that are missing, in `order` (the chain's own order when empty).
    // True when any session was created by this call.
    bool Create(std::initializer_list<ModuleType> order = {});

    // The session of that module in this chain, or null.
    void* operator[](ModuleType type) const;

    // Binds each session to the next one, from the sink back; pairs with a missing session are
    // left out.
    void Bind() const;

    // Unbinds and deletes each session from the source, then deletes the sink. The chain is then
    // empty and can be created again.
    void TearDown();

    const ModuleCalls& calls() const { return calls_; }

  private:
    struct Link {
        ModuleType type;
        void* session = nullptr;
    };

    const ModuleCalls& calls_;
    std::vector<Link> links_;  // source first
};

// The statistics of the chain's transport session, or none without one.
std::optional<std::string> StreamStatus(const Chain& chain);

}  // namespace quentava
