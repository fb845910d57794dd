// The thirteen contract functions, written once. A module is a small record type M, for example
//
//   struct SoundPack {
//       using Session = RelaySession;  // derives from SessionBase
//       static constexpr const char* kHelp = "...";
//       static constexpr std::array<SetSKey<Session>, 1> kSetS{...};
//       static int Input(Session*, const BufDesc*, const uint8_t*, int, void*);
//   };
//   QUENTAVA_MODULE_EXPORTS(SoundPack)
//
// Key tables, each optional: kSetS, kGetS, kSetN, kGetN, kSetJ, kGetJ. A record without Input is a
// source. Optional members of M: Init() (the one-time initialisation), kBind (see Bind),
// kDeferredDelete (deleteSession only marks; the module's own thread frees), Created(Session&),
// Bound(Session&) or Bound(Session&, BufCallBack fn), Deleted() (after sessions were freed),
// Marked() (after deleteSession marked sessions, with kDeferredDelete). The second Bound is given
// the function of this very bind (null: an unbind), which the session's downstream no longer tells
// once it was unbound: the mark stays and a null function is not stored.
//
// Every export catches what the module throws: nothing crosses the C boundary. The exports may be
// called from any thread. Of the locks taken here, the session list's (session_list.h) is never
// held while a key, a hook or the input function runs, and the lock of the last getJConfig answer
// only while that answer is stored.
#pragma once

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/c_handle.h"
#include "common/json.h"
#include "media/contract/error_text.h"
#include "media/contract/keys.h"
#include "media/contract/module_contract.h"
#include "media/contract/session_list.h"

namespace quentava::contract {

// How bindCallback treats its arguments.
enum class Bind {
    kChain,        // needs the session and the downstream session
    kSessionOnly,  // needs only the session (the transport)
    kSink,         // accepts every call and stores nothing
};

template <class M>
class Module {
  public:
    using Session = typename M::Session;

    static ErrorText& Errors() { return shared().errors; }
    static SessionList<Session>& Sessions() { return shared().sessions; }

    // A live session of this module, or null; takes the list's read lock.
    static Session* Lookup(const void* handle) {
        if (handle == nullptr) return nullptr;
        std::shared_lock guard(Sessions().lock());
        return Sessions().Find(handle);
    }

    static void* CreateSession() noexcept {
        return Guarded<void*>(nullptr, [] {
            Initialise();
            Session* session = Sessions().Append(std::make_unique<Session>());
            if constexpr (requires { M::Created(*session); }) M::Created(*session);
            return session;
        });
    }

    static void DeleteSession(void* handle) noexcept {
        Guarded<int>(0, [handle] {
            if constexpr (kDeferredDelete) {
                Sessions().MarkDeleted(handle);
                if constexpr (requires { M::Marked(); }) M::Marked();
            } else {
                auto removed = Sessions().Remove(handle);
                removed.clear();
                if constexpr (requires { M::Deleted(); }) M::Deleted();
            }
            return 0;
        });
    }

    static BufCallBack GetCallback(void*) noexcept {
        if constexpr (kSource) {
            return nullptr;
        } else {
            return &fun_BufCallBack;
        }
    }

    static void* GetCallbackParam(void* handle) noexcept { return kSource ? nullptr : handle; }

    static const char* GetHelp() noexcept {
        return Guarded<const char*>(nullptr, [] {
            Initialise();
            return M::kHelp;
        });
    }

    static const char* GetLastError() noexcept { return Errors().c_str(); }

    static int SetSConfig(void* handle, const char* key, const char* value) noexcept {
        return Guarded(-1, [&] {
            Initialise();
            if constexpr (requires { M::kSetS; }) {
                if (key == nullptr) return 0;
                auto* entry = Find(M::kSetS, key);
                if (entry == nullptr) return Refuse(-1, "unkonw key:%s", key);
                auto session = SessionFor(entry->scope, handle);
                return session ? entry->set(*session, value) : -1;
            } else {
                return 0;
            }
        });
    }

    static const char* GetSConfig(void* handle, const char* key) noexcept {
        return Guarded<const char*>(nullptr, [&]() -> const char* {
            Initialise();
            if constexpr (requires { M::kGetS; }) {
                if (key == nullptr) return nullptr;
                auto* entry = Find(M::kGetS, key);
                if (entry == nullptr) return Refuse(nullptr, "unkonw key:%s", key);
                auto session = SessionFor(entry->scope, handle);
                return session ? entry->get(*session) : nullptr;
            } else {
                return nullptr;
            }
        });
    }

    static int SetNConfig(void* handle, const char* key, long value) noexcept {
        return Guarded(-1, [&] {
            Initialise();
            if constexpr (requires { M::kSetN; }) {
                if (key == nullptr) return 0;
                auto* entry = Find(M::kSetN, key);
                if (entry == nullptr) return Refuse(-1, "unkonw key:%s\n", key);
                auto session = SessionFor(entry->scope, handle);
                return session ? entry->set(*session, value) : -1;
            } else {
                return 0;
            }
        });
    }

    static long GetNConfig(void* handle, const char* key) noexcept {
        return Guarded(-1L, [&] {
            Initialise();
            if constexpr (requires { M::kGetN; }) {
                if (key == nullptr) return 0L;
                auto* entry = Find(M::kGetN, key);
                if (entry == nullptr) return Refuse(-1L, "unkonw key:%s\n", key);
                auto session = SessionFor(entry->scope, handle);
                return session ? entry->get(*session) : -1L;
            } else {
                return 0L;
            }
        });
    }

    static int SetJConfig(void* handle, const char* key, const char* json) noexcept {
        return Guarded(-1, [&] {
            Initialise();
            if constexpr (requires { M::kSetJ; }) {
                if (key == nullptr || *key == '\0') {
                    return Refuse(-1, "setJConfig: params err %p, %p",
                                  static_cast<const void*>(key), static_cast<const void*>(json));
                }
                if (json == nullptr) return -1;
                JsonPtr parsed = ParseJson(json);
                if (!parsed) return Refuse(-1, "setJConfig:json format err, %s", json);
                auto* entry = Find(M::kSetJ, key);
                if (entry == nullptr) return Refuse(-1, "unkonw key:%s\n", key);
                auto session = SessionFor(entry->scope, handle);
                return session ? entry->set(*session, *parsed) : -1;
            } else {
                return 0;
            }
        });
    }

    static const char* GetJConfig(void* handle, const char* key, const char* params) noexcept {
        return Guarded<const char*>(nullptr, [&]() -> const char* {
            Initialise();
            if constexpr (requires { M::kGetJ; }) {
                if (key == nullptr || *key == '\0') return nullptr;
                JsonPtr parsed;
                if (params != nullptr && *params != '\0') {
                    parsed = ParseJson(params);
                    if (!parsed) return Refuse(nullptr, "setJConfig:json format err, %s", params);
                }
                auto* entry = Find(M::kGetJ, key);
                if (entry == nullptr) return Refuse(nullptr, "setJConfig: unkonw key:%s\n", key);
                auto session = SessionFor(entry->scope, handle);
                if (!session) return nullptr;
                std::optional<std::string> text = entry->get(*session, parsed.get());
                if (!text) return nullptr;
                std::lock_guard guard(shared().jconfig_lock);
                shared().jconfig = std::move(*text);  // the previous answer ends here
                return shared().jconfig.c_str();
            } else {
                return nullptr;
            }
        });
    }

    static int BindCallback(void* handle, void* down, BufCallBack fn, void* param) noexcept {
        return Guarded(-1, [&] {
            Initialise();
            if constexpr (kBind == Bind::kSink) {
                return 0;
            } else {
                if (handle == nullptr || (kBind == Bind::kChain && down == nullptr)) return -1;
                Session* session = Lookup(handle);
                if (session == nullptr) return -1;
                session->down.Bind(down, fn, param);
                if constexpr (requires { M::Bound(*session, fn); }) {
                    return M::Bound(*session, fn);
                } else if constexpr (requires { M::Bound(*session); }) {
                    return M::Bound(*session);
                } else {
                    return 0;
                }
            }
        });
    }

    // The module's input function, the same for every session.
    static int fun_BufCallBack(void* session, const BufDesc* desc, const uint8_t* data, int len,
                               void* extra) noexcept {
        if constexpr (kSource) {
            return -1;
        } else {
            return Guarded(-1, [&] {
                return M::Input(static_cast<Session*>(session), desc, data, len, extra);
            });
        }
    }

  private:
    static constexpr bool kSource = !requires { &M::Input; };
    static constexpr bool kDeferredDelete = [] {
        if constexpr (requires { M::kDeferredDelete; }) return M::kDeferredDelete;
        return false;
    }();
    static constexpr Bind kBind = [] {
        if constexpr (requires { M::kBind; }) return M::kBind;
        return Bind::kChain;
    }();

    struct Shared {
        ErrorText errors;
        SessionList<Session> sessions;
        std::once_flag once;
        std::mutex jconfig_lock;
        std::string jconfig;  // s_szJConfig, guarded by jconfig_lock
    };

    static Shared& shared() {
        static NoDestroy<Shared> state;  // used by module threads until the process ends
        return *state;
    }

    static void Initialise() {
        if constexpr (requires { M::Init(); }) {
            std::call_once(shared().once, [] { M::Init(); });
        }
    }

    template <class Table>
    static const typename Table::value_type* Find(const Table& table, std::string_view key) {
        for (const auto& entry : table) {
            if (key == entry.name) return &entry;
        }
        return nullptr;
    }

    // The session a key is meant for, when the handle is of the right kind: nullopt when it is not,
    // an engaged null for module-wide keys.
    static std::optional<Session*> SessionFor(Scope scope, void* handle) {
        if (handle == nullptr) {
            if (scope == Scope::kSession) return std::nullopt;
            return static_cast<Session*>(nullptr);
        }
        if (scope == Scope::kModule) return std::nullopt;
        Session* session = Lookup(handle);
        if (session == nullptr) return std::nullopt;
        return session;
    }

    template <class R>
    __attribute__((format(printf, 2, 3))) static R Refuse(R result, const char* format, ...) {
        va_list args;
        va_start(args, format);
        Errors().ReportV(format, args);
        va_end(args);
        return result;
    }

    template <class R, class F>
    static R Guarded(R fallback, F&& body) noexcept {
        try {
            return body();
        } catch (const std::exception& e) {
            Errors().Report("%s", e.what());
        } catch (...) {
            Errors().Report("unexpected failure");
        }
        return fallback;
    }
};

}  // namespace quentava::contract

#define QUENTAVA_CONTRACT_EXPORT extern "C" __attribute__((visibility("default")))

// Defines the thirteen exported functions of the module M in this library.
#define QUENTAVA_MODULE_EXPORTS(M)                                                                \
    using QuentavaModule = ::quentava::contract::Module<M>;                                       \
    QUENTAVA_CONTRACT_EXPORT void* createSession(void) {                                          \
        return QuentavaModule::CreateSession();                                                   \
    }                                                                                             \
    QUENTAVA_CONTRACT_EXPORT void deleteSession(void* s) {                                        \
        QuentavaModule::DeleteSession(s);                                                         \
    }                                                                                             \
    QUENTAVA_CONTRACT_EXPORT BufCallBack getCallback(void* s) {                                   \
        return QuentavaModule::GetCallback(s);                                                    \
    }                                                                                             \
    QUENTAVA_CONTRACT_EXPORT void* getCallbackParam(void* s) {                                    \
        return QuentavaModule::GetCallbackParam(s);                                               \
    }                                                                                             \
    QUENTAVA_CONTRACT_EXPORT const char* getHelp(void) {                                          \
        return QuentavaModule::GetHelp();                                                         \
    }                                                                                             \
    QUENTAVA_CONTRACT_EXPORT const char* getLastError(void) {                                     \
        return QuentavaModule::GetLastError();                                                    \
    }                                                                                             \
    QUENTAVA_CONTRACT_EXPORT int setSConfig(void* s, const char* key, const char* value) {        \
        return QuentavaModule::SetSConfig(s, key, value);                                         \
    }                                                                                             \
    QUENTAVA_CONTRACT_EXPORT const char* getSConfig(void* s, const char* key) {                   \
        return QuentavaModule::GetSConfig(s, key);                                                \
    }                                                                                             \
    QUENTAVA_CONTRACT_EXPORT int setNConfig(void* s, const char* key, long value) {               \
        return QuentavaModule::SetNConfig(s, key, value);                                         \
    }                                                                                             \
    QUENTAVA_CONTRACT_EXPORT long getNConfig(void* s, const char* key) {                          \
        return QuentavaModule::GetNConfig(s, key);                                                \
    }                                                                                             \
    QUENTAVA_CONTRACT_EXPORT int setJConfig(void* s, const char* key, const char* json) {         \
        return QuentavaModule::SetJConfig(s, key, json);                                          \
    }                                                                                             \
    QUENTAVA_CONTRACT_EXPORT const char* getJConfig(void* s, const char* key, const char* p) {    \
        return QuentavaModule::GetJConfig(s, key, p);                                             \
    }                                                                                             \
    QUENTAVA_CONTRACT_EXPORT int bindCallback(void* s, void* down, BufCallBack fn, void* param) { \
        return QuentavaModule::BindCallback(s, down, fn, param);                                  \
    }
