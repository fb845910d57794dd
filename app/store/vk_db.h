// The page's settings: JSON texts by key, in the default table or in tables the page names. Reads
// and writes go to a cache; the thread "syncDb" writes changes back within about two seconds, and
// sleeps while nothing is to be written; the destructor writes once more. A flush is one
// transaction, so that it reaches the file whole; a table that cannot be written is left out of it,
// keeps its changes pending for the next flush, and costs no other table its values. A table that
// cannot be read is read again on its next use; changes made to it meanwhile are kept, over the
// rows read later.
//
// Threads: Get and Set on the bridge thread, construction and destruction on the main thread, Flush
// on "syncDb"; all under lock_.
#pragma once

#include <sqlite3.h>

#include <chrono>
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
    // Writes every pending change; false when a table could not be written (its changes stay
    // pending, the other tables' are written) or the transaction failed (all stay pending).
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
        // The database's rows are in entries. Until then entries holds only the changes made
        // since the read failed.
        bool loaded = false;
        bool failing = false;  // its last read or write failed, and that was logged
    };
    enum class Load { kLoaded, kAbsent, kFailed };
    using DbPtr = CHandle<sqlite3, sqlite3_close_v2>;

    Table* Cached(const std::string& name);
    // Reads the table's rows into its cache unless they are there already; `table` is then the
    // cached table, or null when there is none.
    Load LoadTable(const std::string& name, Table*& table);
    // Creates the table in the database; true when it exists there now.
    bool CreateTable(const std::string& name);
    // A cache for a table whose rows have not been read, so that changes made to it are kept.
    Table& Remember(const std::string& name);
    bool FlushLocked();
    // Writes the table's changes inside the flush's transaction; false when a statement failed.
    bool WriteTable(Table& table);
    // The table's changes reached the file.
    void Committed(Table& table);
    void SyncLoop();

    DbPtr db_;
    std::mutex lock_;
    std::map<std::string, Table> cache_;  // guarded by lock_; key: the name folded to lower case
    std::condition_variable wake_;
    bool stopping_ = false;  // guarded by lock_
    bool pending_ = false;   // guarded by lock_: a change may wait for the sync thread
    static constexpr std::chrono::milliseconds kFlushEvery{1900};
    std::thread sync_;
};

}  // namespace quentava
