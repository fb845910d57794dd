/*
 * Fills a temporary folder with copies of the recorder module and loads them through the module
 * table, so calls made through calls() come back as text. Recorders report to Journal, which names
 * sessions and appends lines under lock_, and Take empties that journal. Answers travel the other
 * way, as settings the recorder keeps to itself.
 */
#include "tests/support/recorded_modules.h"

#include <filesystem>
#include <stdexcept>

#include "tests/support/recorder_module.h"

namespace quentava::test {

RecordedModules::RecordedModules(std::set<ModuleType> missing)
    : table_(folder_.path()), calls_([this](int type) { return table_.Get(type); }) {
    for (int type = 0; type < kModuleTypeCount; ++type) {
        if (missing.contains(static_cast<ModuleType>(type))) continue;
        // Each type gets its own file copy, so each has its own tag, journal and answers.
        std::string file = ModuleFileName(type);
        std::filesystem::copy_file(QUENTAVA_RECORDER_MODULE, folder_ / file);
        ModuleApi* api = table_.Get(type);
        if (api == nullptr) throw std::runtime_error("recorder module did not load");
        // Cuts three characters from each end: libwirelink.so (14 characters) would give substr(3,
        // 8), wirelink.
        api->setSConfig(nullptr, "tag", file.substr(3, file.size() - 6).c_str());
        api->setNConfig(nullptr, "journal", reinterpret_cast<long>(&RecordedModules::Journal));
        api->setNConfig(nullptr, "journalContext", reinterpret_cast<long>(this));
    }
}

std::vector<std::string> RecordedModules::Take(bool with_getters) {
    std::lock_guard guard(lock_);
    std::vector<std::string> taken;
    for (auto& line : lines_) {
        if (with_getters || line.find(" get") == std::string::npos)
            taken.push_back(std::move(line));
    }
    // Getter lines filtered out above are dropped here too, so a later Take(true) cannot recover
    // them.
    lines_.clear();
    return taken;
}

void RecordedModules::Answer(ModuleType type, const std::string& key, const std::string& text) {
    calls_.SetS(type, nullptr, ("answer:" + key).c_str(), text.c_str());
}

std::string RecordedModules::NameOf(void* session) const {
    auto found = names_.find(session);
    return found != names_.end() ? found->second : "none";
}

void RecordedModules::Journal(void* context, const char* tag, const char* verb, void* session,
                              const char* key, const char* value, void* other) {
    auto* self = static_cast<RecordedModules*>(context);
    std::lock_guard guard(self->lock_);
    std::string_view action(verb);
    std::string line;
    if (action == "create") {
        // Numbers count up per tag and are not reused after a delete.
        line = std::string(tag) + "#" + std::to_string(++self->counters_[tag]);
        self->names_[session] = line;
        line += " create";
    } else {
        line = session != nullptr ? self->NameOf(session) : std::string(tag);
        line += " " + std::string(verb);
        if (action == "bind" || action == "unbind") line += " " + self->NameOf(other);
        if (key != nullptr) line += " " + std::string(key) + "=" + value;
        // Erased only after the line is built, since a later session may get the same address.
        if (action == "delete") self->names_.erase(session);
    }
    self->lines_.push_back(std::move(line));
}

}  // namespace quentava::test
