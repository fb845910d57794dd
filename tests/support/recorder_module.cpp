// A module that does nothing but tell: every contract call it receives is reported to a journal
// function that the test sets. Copied under the file names of the real modules, it stands in for
// all of them, so that a test sees which sessions the application makes, which keys it sets and how
// it binds them. Getters answer what the test told the module to answer.
//
// Module-wide keys of its own, not reported: "tag" (S, the name it reports under), "journal"
// (N, a RecorderJournal), "journalContext" (N, passed back to the journal), "answer:KEY" (S, the
// text getSConfig and getJConfig answer for KEY; getNConfig answers its number).
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "media/contract/module_contract.h"
#include "tests/support/recorder_module.h"

namespace {

struct State {
    std::mutex lock;
    std::string tag = "module";
    RecorderJournal journal = nullptr;
    void* context = nullptr;
    std::map<std::string, std::string> answers;
    std::string last_answer;
};

State& state() {
    static State* s = new State;  // lives for the process, like a real module's state
    return *s;
}

struct Session {
    int unused;
};

void Report(const char* verb, void* session, const char* key, const std::string& value,
            void* other) {
    State& s = state();
    if (s.journal != nullptr)
        s.journal(s.context, s.tag.c_str(), verb, session, key, value.c_str(), other);
}

const char* Answer(const char* key) {
    State& s = state();
    std::lock_guard guard(s.lock);
    auto found = s.answers.find(key != nullptr ? key : "");
    if (found == s.answers.end()) return nullptr;
    s.last_answer = found->second;
    return s.last_answer.c_str();
}

int Input(void*, const BufDesc* desc, const uint8_t*, int, void*) {
    return desc != nullptr ? 0 : -1;
}

}  // namespace

#define RECORDER_EXPORT extern "C" __attribute__((visibility("default")))

RECORDER_EXPORT void* createSession(void) {
    auto* session = new Session{};
    Report("create", session, nullptr, "", nullptr);
    return session;
}

RECORDER_EXPORT void deleteSession(void* session) {
    Report("delete", session, nullptr, "", nullptr);
    delete static_cast<Session*>(session);
}

RECORDER_EXPORT BufCallBack getCallback(void*) {
    return &Input;
}
RECORDER_EXPORT void* getCallbackParam(void* session) {
    return session;
}
RECORDER_EXPORT const char* getHelp(void) {
    return "RECORDER 1.0.0:\n\nSConfig: \nNConfig: \nJConfig: \n";
}
RECORDER_EXPORT const char* getLastError(void) {
    return "";
}

RECORDER_EXPORT int setSConfig(void* session, const char* key, const char* value) {
    std::string_view name(key != nullptr ? key : "");
    if (session == nullptr && name == "tag") {
        state().tag = value;
        return 0;
    }
    if (session == nullptr && name.starts_with("answer:")) {
        std::lock_guard guard(state().lock);
        state().answers[std::string(name.substr(7))] = value;
        return 0;
    }
    Report("setS", session, key, value != nullptr ? value : "(null)", nullptr);
    return 0;
}

RECORDER_EXPORT const char* getSConfig(void* session, const char* key) {
    Report("getS", session, key, "", nullptr);
    return Answer(key);
}

RECORDER_EXPORT int setNConfig(void* session, const char* key, long value) {
    std::string_view name(key != nullptr ? key : "");
    if (session == nullptr && name == "journal") {
        state().journal = reinterpret_cast<RecorderJournal>(value);
        return 0;
    }
    if (session == nullptr && name == "journalContext") {
        state().context = reinterpret_cast<void*>(value);
        return 0;
    }
    Report("setN", session, key, name == "nmrEventCB" ? "(function)" : std::to_string(value),
           nullptr);
    return 0;
}

RECORDER_EXPORT long getNConfig(void* session, const char* key) {
    Report("getN", session, key, "", nullptr);
    const char* answer = Answer(key);
    return answer != nullptr ? strtol(answer, nullptr, 0) : 0;
}

RECORDER_EXPORT int setJConfig(void* session, const char* key, const char* json) {
    Report("setJ", session, key, json != nullptr ? json : "(null)", nullptr);
    return 0;
}

RECORDER_EXPORT const char* getJConfig(void* session, const char* key, const char*) {
    Report("getJ", session, key, "", nullptr);
    return Answer(key);
}

RECORDER_EXPORT int bindCallback(void* session, void* down, BufCallBack fn, void*) {
    Report(fn != nullptr ? "bind" : "unbind", session, nullptr, "", down);
    return 0;
}
