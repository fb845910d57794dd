#include "app/store/vk_db.h"

#include <pthread.h>

#include <cctype>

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

VkDb::Table* VkDb::LoadTable(const std::string& name) {
    if (auto found = cache_.find(Folded(name)); found != cache_.end()) return &found->second;
    StatementPtr probe =
        Prepare(db_.get(),
                "SELECT count(*) FROM sqlite_master WHERE type='table' AND name=? COLLATE NOCASE");
    if (!probe) return nullptr;
    BindText(probe.get(), 1, name);
    if (sqlite3_step(probe.get()) != SQLITE_ROW || sqlite3_column_int(probe.get(), 0) == 0) {
        return nullptr;
    }
    StatementPtr rows = Prepare(db_.get(), "SELECT k, v FROM " + Quoted(name));
    if (!rows) return nullptr;
    Table table{name, {}};
    int step;
    while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
        auto text = [&](int column) -> std::optional<std::string> {
            const unsigned char* data = sqlite3_column_text(rows.get(), column);
            if (data == nullptr) return std::nullopt;
            return std::string(reinterpret_cast<const char*>(data),
                               size_t(sqlite3_column_bytes(rows.get(), column)));
        };
        std::optional<std::string> key = text(0);
        if (!key) continue;
        std::optional<std::string> value = text(1);
        table.entries[*key] = Entry{value, value, kClean};
    }
    if (step != SQLITE_DONE) {
        // A table that cannot be read is not taken as empty: writing to it would drop its rows.
        log_print(kLogError, "settings: cannot read %s: %s", name.c_str(),
                  sqlite3_errmsg(db_.get()));
        return nullptr;
    }
    return &cache_.emplace(Folded(name), std::move(table)).first->second;
}

VkDb::Table* VkDb::CreateTable(const std::string& name) {
    if (!Execute(db_.get(), "CREATE TABLE IF NOT EXISTS " + Quoted(name) +
                                " (k CHAR(50) PRIMARY KEY UNIQUE NOT NULL, v TEXT)")) {
        return nullptr;
    }
    return &cache_.emplace(Folded(name), Table{name, {}}).first->second;
}

void VkDb::Set(const std::optional<std::string>& table, const std::string& key,
               const std::optional<std::string>& value) {
    if (key.empty() || !db_) return;
    std::lock_guard guard(lock_);
    const std::string name = TableName(table);
    Table* cached = LoadTable(name);
    if (cached == nullptr) cached = CreateTable(name);
    if (cached == nullptr) return;
    Entry& entry = cached->entries[key];
    entry.value = value;
    entry.state = value ? kSet : kDeleted;
}

std::optional<std::string> VkDb::Get(const std::optional<std::string>& table,
                                     const std::string& key) {
    if (key.empty() || !db_) return std::nullopt;
    std::lock_guard guard(lock_);
    Table* cached = LoadTable(TableName(table));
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
    bool pending = false;
    for (auto& [folded, table] : cache_) {
        for (auto& [key, entry] : table.entries) {
            pending = pending || entry.state != kClean;
        }
    }
    if (!pending || !db_) return true;

    sqlite3* db = db_.get();
    bool ok = Execute(db, "BEGIN IMMEDIATE");
    for (auto& [folded, table] : cache_) {
        if (!ok) break;
        StatementPtr put =
            Prepare(db, "INSERT OR REPLACE INTO " + Quoted(table.name) + " (k, v) VALUES (?, ?)");
        StatementPtr remove = Prepare(db, "DELETE FROM " + Quoted(table.name) + " WHERE k = ?");
        ok = put && remove;
        for (auto& [key, entry] : table.entries) {
            if (!ok) break;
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
        }
    }
    if (ok) ok = Execute(db, "COMMIT");
    if (!ok) {
        log_print(kLogError, "settings: write failed, kept for the next flush: %s",
                  sqlite3_errmsg(db));
        Execute(db, "ROLLBACK");
        return false;
    }
    // Only a committed transaction makes the cache clean.
    for (auto& [folded, table] : cache_) {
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
    return true;
}

void VkDb::SyncLoop() {
    pthread_setname_np(pthread_self(), "syncDb");
    std::unique_lock guard(lock_);
    for (int pass = 1;; ++pass) {
        if (pass % 20 == 0) {
            FlushLocked();
            continue;
        }
        if (wake_.wait_for(guard, std::chrono::milliseconds(100), [&] { return stopping_; })) {
            return;
        }
    }
}

}  // namespace quentava
