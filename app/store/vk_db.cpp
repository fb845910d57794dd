#include "app/store/vk_db.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include "app/log/log.h"

namespace quentava {
namespace {

using StatementPtr = CHandle<sqlite3_stmt, sqlite3_finalize>;

// SQLite folds identifiers in ASCII only, so this is its notion of "the same table".
std::string Folded(const std::string& name) {
    std::string folded = name;
    for (char& c : folded)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

std::string Quoted(const std::string& identifier) {
    std::string quoted = "\"";
    for (char c : identifier) {
        quoted.push_back(c);
        if (c == '"') quoted.push_back('"');
    }
    return quoted + "\"";
}

StatementPtr Prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &statement, nullptr) != SQLITE_OK) {
        log_print(kLogError, "settings: %s: %s", sql.c_str(), sqlite3_errmsg(db));
        sqlite3_finalize(statement);
        return nullptr;
    }
    return StatementPtr(statement);
}

void BindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
}

bool Execute(sqlite3* db, const std::string& sql) {
    StatementPtr statement = Prepare(db, sql);
    return statement && sqlite3_step(statement.get()) == SQLITE_DONE;
}

}  // namespace

VkDb::VkDb(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    int result = sqlite3_open_v2(file.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                                 nullptr);
    db_.reset(db);
    if (result != SQLITE_OK) {
        log_print(kLogError, "settings: cannot open %s: %s", file.c_str(),
                  db != nullptr ? sqlite3_errmsg(db) : "no memory");
        db_.reset();
        return;
    }
    sqlite3_busy_timeout(db, 2000);
    sync_ = std::thread([this] { SyncLoop(); });
    Set(std::nullopt, "isGoToConfigPage", "false");
}

VkDb::~VkDb() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        wake_.notify_all();
    }
    if (sync_.joinable()) sync_.join();
    if (db_) Flush();
}

std::string VkDb::TableName(const std::optional<std::string>& table) {
    return table ? "userVks_" + *table : "userVks";
}

VkDb::Table* VkDb::Cached(const std::string& name) {
    auto found = cache_.find(Folded(name));
    return found != cache_.end() ? &found->second : nullptr;
}

VkDb::Table& VkDb::Remember(const std::string& name) {
    return cache_.try_emplace(Folded(name), Table{name, {}}).first->second;
}

VkDb::Load VkDb::LoadTable(const std::string& name, Table*& table) {
    table = Cached(name);
    if (table != nullptr && table->loaded) return Load::kLoaded;
    // A failure is logged once until the table works again.
    auto failed = [&](const char* what) {
        if (table == nullptr || !table->failing) {
            log_print(kLogError, "settings: cannot read %s (%s): %s", name.c_str(), what,
                      sqlite3_errmsg(db_.get()));
        }
        if (table != nullptr) table->failing = true;
        return Load::kFailed;
    };
    StatementPtr probe =
        Prepare(db_.get(),
                "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE");
    if (!probe) return failed("schema");
    BindText(probe.get(), 1, name);
    if (sqlite3_step(probe.get()) != SQLITE_ROW) return failed("schema");
    if (sqlite3_column_int(probe.get(), 0) == 0) return Load::kAbsent;
    StatementPtr rows = Prepare(db_.get(), "SELECT k, v FROM " + Quoted(name));
    if (!rows) return failed("rows");
    std::map<std::string, std::optional<std::string>> read;
    int step;
    while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
        auto text = [&](int column) -> std::optional<std::string> {
            const unsigned char* data = sqlite3_column_text(rows.get(), column);
            if (data == nullptr) return std::nullopt;
            return std::string(reinterpret_cast<const char*>(data),
                               size_t(sqlite3_column_bytes(rows.get(), column)));
        };
        std::optional<std::string> key = text(0);
        if (key) read[*key] = text(1);
    }
    // A table that cannot be read is not taken as empty: it would hide the rows it holds.
    if (step != SQLITE_DONE) return failed("rows");
    table = &Remember(name);
    for (auto& [key, value] : read) {
        auto [at, added] = table->entries.try_emplace(key, Entry{value, value, kClean});
        // A change made while the table could not be read stands over the row.
        if (!added) {
            at->second.saved = value;
            if (at->second.state == kClean) at->second.value = value;
        }
    }
    table->loaded = true;
    table->failing = false;
    return Load::kLoaded;
}

bool VkDb::CreateTable(const std::string& name) {
    if (!Execute(db_.get(), "CREATE TABLE IF NOT EXISTS " + Quoted(name) +
                                " (k CHAR(50) PRIMARY KEY UNIQUE NOT NULL, v TEXT)")) {
        return false;
    }
    Remember(name).loaded = true;
    return true;
}

void VkDb::Set(const std::optional<std::string>& table, const std::string& key,
               const std::optional<std::string>& value) {
    if (key.empty() || !db_) return;
    std::lock_guard guard(lock_);
    const std::string name = TableName(table);
    Table* cached = nullptr;
    if (LoadTable(name, cached) == Load::kAbsent) CreateTable(name);
    // Also when the table could not be read or made: the change waits in the cache for the flush.
    Entry& entry = Remember(name).entries[key];
    entry.value = value;
    entry.state = value ? kSet : kDeleted;
    if (!pending_) {
        pending_ = true;
        wake_.notify_all();
    }
}

std::optional<std::string> VkDb::Get(const std::optional<std::string>& table,
                                     const std::string& key) {
    if (key.empty() || !db_) return std::nullopt;
    std::lock_guard guard(lock_);
    Table* cached = nullptr;
    LoadTable(TableName(table), cached);
    if (cached == nullptr) return std::nullopt;
    auto found = cached->entries.find(key);
    if (found == cached->entries.end() || found->second.state == kDeleted) return std::nullopt;
    return found->second.value;
}

bool VkDb::Flush() {
    std::lock_guard guard(lock_);
    return FlushLocked();
}

bool VkDb::FlushLocked() {
    if (!db_) return true;
    std::vector<Table*> pending;
    for (auto& [folded, table] : cache_) {
        if (std::any_of(table.entries.begin(), table.entries.end(),
                        [](const auto& entry) { return entry.second.state != kClean; })) {
            pending.push_back(&table);
        }
    }
    if (pending.empty()) return true;
    for (Table* table : pending) {
        if (table->loaded) continue;
        Table* same = nullptr;
        if (LoadTable(table->name, same) == Load::kAbsent) CreateTable(table->name);
    }

    // One transaction, so that a flush reaches the file whole or not at all. A table that cannot
    // be written is left out and the transaction made again without it, so that it gives back
    // only its own rows: a failed statement may leave the whole transaction unusable (a damaged
    // page does), which a savepoint would not undo.
    sqlite3* db = db_.get();
    std::set<Table*> failed;
    for (size_t attempt = 0; attempt <= pending.size(); ++attempt) {
        if (!Execute(db, "BEGIN IMMEDIATE")) {
            log_print(kLogError, "settings: cannot write, kept for the next flush: %s",
                      sqlite3_errmsg(db));
            return false;
        }
        Table* failing = nullptr;
        for (Table* table : pending) {
            if (failed.contains(table) || WriteTable(*table)) continue;
            failing = table;
            break;
        }
        if (failing != nullptr) {
            if (!failing->failing) {
                log_print(kLogError, "settings: writing %s failed, kept for the next flush: %s",
                          failing->name.c_str(), sqlite3_errmsg(db));
            }
            failing->failing = true;
            failed.insert(failing);
            if (!sqlite3_get_autocommit(db)) Execute(db, "ROLLBACK");
            continue;
        }
        if (!Execute(db, "COMMIT")) {
            log_print(kLogError, "settings: write failed, kept for the next flush: %s",
                      sqlite3_errmsg(db));
            if (!sqlite3_get_autocommit(db)) Execute(db, "ROLLBACK");
            return false;
        }
        // Only a committed transaction makes a table's entries clean.
        for (Table* table : pending) {
            if (!failed.contains(table)) Committed(*table);
        }
        return failed.empty();
    }
    return false;
}

bool VkDb::WriteTable(Table& table) {
    sqlite3* db = db_.get();
    StatementPtr put =
        Prepare(db, "INSERT OR REPLACE INTO " + Quoted(table.name) + " (k, v) VALUES (?, ?)");
    StatementPtr remove = Prepare(db, "DELETE FROM " + Quoted(table.name) + " WHERE k = ?");
    if (!put || !remove) return false;
    for (auto& [key, entry] : table.entries) {
        bool ok = true;
        if (entry.state == kDeleted) {
            BindText(remove.get(), 1, key);
            ok = sqlite3_step(remove.get()) == SQLITE_DONE;
            sqlite3_reset(remove.get());
        } else if (entry.state == kSet && entry.saved != entry.value) {
            BindText(put.get(), 1, key);
            BindText(put.get(), 2, *entry.value);
            ok = sqlite3_step(put.get()) == SQLITE_DONE;
            sqlite3_reset(put.get());
        }
        if (!ok) return false;
    }
    return true;
}

void VkDb::Committed(Table& table) {
    if (table.loaded) table.failing = false;
    for (auto it = table.entries.begin(); it != table.entries.end();) {
        Entry& entry = it->second;
        if (entry.state == kDeleted) {
            it = table.entries.erase(it);
            continue;
        }
        if (entry.state == kSet) {
            entry.saved = entry.value;
            entry.state = kClean;
        }
        ++it;
    }
}

void VkDb::SyncLoop() {
    pthread_setname_np(pthread_self(), "syncDb");
    std::unique_lock guard(lock_);
    for (;;) {
        // Asleep while nothing waits to be written; a change is written within kFlushEvery of
        // the first change after a flush, and what stays pending is tried again as often.
        wake_.wait(guard, [&] { return stopping_ || pending_; });
        if (wake_.wait_for(guard, kFlushEvery, [&] { return stopping_; })) return;
        pending_ = !FlushLocked();
    }
}

}  // namespace quentava
