// Ten recorder modules loaded under the real modules' file names, with one journal of every
// contract call they receive, in readable lines:
//   "wirelink#1 create", "picturepack#1 setN bitrate=800", "micsrc setN output=1" (module-wide),
//   "frametag#1 bind wirelink#1", "camsrc#1 unbind compositor#1", "camsrc#1 delete".
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/orchestrator/module_calls.h"
#include "tests/support/temp_dir.h"

namespace quentava::test {

class RecordedModules {
  public:
    // Modules in `missing` are not there: loading them fails as for an absent file.
    explicit RecordedModules(std::set<ModuleType> missing = {});

    const ModuleCalls& calls() const { return calls_; }

    // The journal since the last call; getter calls are left out unless asked for.
    std::vector<std::string> Take(bool with_getters = false);

    // What the module answers to getSConfig / getJConfig / getNConfig of `key`.
    void Answer(ModuleType type, const std::string& key, const std::string& text);

  private:
    static void Journal(void* context, const char* tag, const char* verb, void* session,
                        const char* key, const char* value, void* other);
    std::string NameOf(void* session) const;  // the caller holds lock_

    TempDir folder_;
    ModuleTable table_;
    ModuleCalls calls_;
    std::mutex lock_;
    std::vector<std::string> lines_;       // guarded by lock_
    std::map<void*, std::string> names_;   // guarded by lock_
    std::map<std::string, int> counters_;  // guarded by lock_
};

}  // namespace quentava::test
