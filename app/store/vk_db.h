// The page's settings: JSON texts by key, in the default table or in tables the page names. Reads
// and writes go to a cache; the thread "syncDb" writes changes back about every two seconds, and
// the destructor once more. A flush is one transaction: when it fails, every change stays pending
// and the next flush tries again.
//
// Threads: Get and Set on the bridge thread, construction and destruction on the main thread, Flush
// on "syncDb"; all under lock_.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/c_handle.h"

namespace quentava {

class VkDb {
  public:
    // Opens (creating) the database at `file` and starts the sync thread; is_open() tells whether
    // the file could be opened.
    explicit VkDb(const std::filesystem::path& file);
    ~VkDb();
    VkDb(const VkDb&) = delete;
    VkDb& operator=(const VkDb&) = delete;

    bool is_open() const { return db_ != nullptr; }

    // `table` none: the default table. `value` none: delete the key.
    void Set(const std::optional<std::string>& table, const std::string& key,
             const std::optional<std::string>& value);
    std::optional<std::string> Get(const std::optional<std::string>& table, const std::string& key);
    // Writes every pending change; false when the transaction failed (the changes stay pending).
    bool Flush();

    // The database table behind a page-given name.
    static std::string TableName(const std::optional<std::string>& table);

  private:
    enum State { kClean = 0, kSet = 1, kDeleted = 2 };
    struct Entry {
        std::optional<std::string> value;
        std::optional<std::string> saved;  // what the database holds
        State state = kClean;
    };
    struct Table {
        std::string name;  // as first used; SQLite matches table names without regard to case
        std::map<std::string, Entry> entries;
    };
    using DbPtr = CHandle<sqlite3, sqlite3_close_v2>;

    // The cached table, loaded from the database when it exists there; null otherwise.
    Table* LoadTable(const std::string& name);
    Table* CreateTable(const std::string& name);
    bool FlushLocked();
    void SyncLoop();

    DbPtr db_;
    std::mutex lock_;
    std::map<std::string, Table> cache_;  // guarded by lock_; key: the name folded to lower case
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by lock_
    std::thread sync_;
};

}  // namespace quentava
