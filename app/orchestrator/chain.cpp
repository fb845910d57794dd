/*
 * Creates, links and deletes a fixed row of module sessions through ModuleCalls, which must
 * outlive the chain because the destructor still uses it. A link keeps its place; its session
 * pointer says whether it takes part, so Create fills the null ones, Bind passes over them and
 * TearDown sets them back to null.
 */
#include "app/orchestrator/chain.h"

namespace quentava {

Chain::Chain(const ModuleCalls& calls, std::initializer_list<ModuleType> modules) : calls_(calls) {
    for (ModuleType type : modules)
        links_.push_back({type});
}

bool Chain::Create(std::initializer_list<ModuleType> order) {
    bool created = false;
    auto create = [&](Link& link) {
        if (link.session != nullptr) return;
        link.session = calls_.Create(link.type);
        created = created || link.session != nullptr;
    };
    if (order.size() == 0) {
        for (Link& link : links_)
            create(link);
    } else {
        // Modules that the order leaves out stay without a session, and those it names that are
        // not in the chain are ignored.
        for (ModuleType type : order) {
            for (Link& link : links_) {
                if (link.type == type) create(link);
            }
        }
    }
    return created;
}

void* Chain::operator[](ModuleType type) const {
    for (const Link& link : links_) {
        if (link.type == type) return link.session;
    }
    return nullptr;
}

void Chain::Bind() const {
    // With three links i runs 2, 1, binding links 1-2 and then 0-1; with none or one the body does
    // not run.
    for (size_t i = links_.size(); i-- > 1;) {
        const Link& up = links_[i - 1];
        const Link& down = links_[i];
        if (up.session != nullptr && down.session != nullptr) {
            calls_.Bind(up.type, up.session, down.type, down.session);
        }
    }
}

void Chain::TearDown() {
    for (size_t i = 0; i < links_.size(); ++i) {
        Link& link = links_[i];
        if (link.session == nullptr) continue;
        if (i + 1 < links_.size()) calls_.Unbind(link.type, link.session, links_[i + 1].session);
        calls_.Delete(link.type, link.session);
        link.session = nullptr;
    }
}

std::optional<std::string> StreamStatus(const Chain& chain) {
    void* transport = chain[MODULE_TRANSPORT];
    if (transport == nullptr) return std::nullopt;
    return chain.calls().GetJ(MODULE_TRANSPORT, transport, "streamStatus");
}

}  // namespace quentava
