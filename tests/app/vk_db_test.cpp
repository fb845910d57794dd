/*
 * Runs the key-value store against a real SQLite file and compares what it answers with what the
 * file holds. Changes can be read back at once from the store and reach the file later, through
 * its sync thread, an explicit Flush or the closing of the store. Most tests therefore use a
 * second, plain connection to see the file itself, or reopen the store to imitate a restart. An
 * absent table name means the table "userVks", and a name such as "room" means "userVks_room".
 * Later tests make writes fail, damage a table's page or lock the file, and check that no more is
 * lost than must be.
 */
#include "app/store/vk_db.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "common/c_handle.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wakeups.h"

namespace quentava {
namespace {

using DbPtr = CHandle<sqlite3, sqlite3_close_v2>;

// A second connection, for looking at the file the way the next start will.
DbPtr Open(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    return DbPtr(db);
}

// Reads the file directly, past the store. A table that does not exist yet makes the prepare fail
// and gives nullopt, just like a missing row, so callers can poll before the store has created
// anything. The table name is put into the SQL because SQLite cannot bind identifiers; the key is
// bound.
std::optional<std::string> RowOf(sqlite3* db, const std::string& table, const std::string& key) {
    sqlite3_stmt* statement = nullptr;
    std::string sql = "SELECT v FROM \"" + table + "\" WHERE k = ?";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
        return std::nullopt;
    }
    // Parameters count from 1, while the result columns below count from 0. SQLITE_TRANSIENT makes
    // SQLite take its own copy of the key.
    sqlite3_bind_text(statement, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    std::optional<std::string> value;
    if (sqlite3_step(statement) == SQLITE_ROW) {
        // The text belongs to the statement and is gone after the finalize, so it is copied into
        // the string first.
        value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return value;
}

void Exec(sqlite3* db, const char* sql) {
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
}

TEST(VkDb, ValuesAreReadBeforeTheFlushAndSurviveARestart) {
    test::TempDir folder;
    const auto file = folder / "qdb";
    {
        VkDb store(file);
        ASSERT_TRUE(store.is_open());
        // The quotes in this value and in the key "k'1" would break SQL that was pasted together
        // without escaping.
        store.Set(std::nullopt, "name", "\"it's me\"");
        store.Set(std::string("room"), "k'1", "[1]");
        EXPECT_EQ(store.Get(std::nullopt, "name"), "\"it's me\"");
        EXPECT_EQ(store.Get(std::string("room"), "k'1"), "[1]");
    }
    VkDb again(file);
    EXPECT_EQ(again.Get(std::nullopt, "name"), "\"it's me\"");
    EXPECT_EQ(again.Get(std::string("room"), "k'1"), "[1]");
    // This test never sets the key: the store supplies "false" for it by itself.
    EXPECT_EQ(again.Get(std::nullopt, "isGoToConfigPage"), "false");
}

TEST(VkDb, TheSyncThreadWritesTheStartMarkWithinTwoSeconds) {
    test::TempDir folder;
    VkDb store(folder / "qdb");
    DbPtr db = Open(folder / "qdb");
    std::optional<std::string> mark;
    // At most 300 rounds of 10 ms, about 3 seconds, which leaves some slack over the two seconds.
    // The loop ends as soon as the row appears.
    for (int i = 0; i < 300 && !mark; ++i) {
        mark = RowOf(db.get(), "userVks", "isGoToConfigPage");
        if (!mark) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(mark, "false");
}

TEST(VkDb, TheSyncThreadSleepsUntilAChangeAndWritesItWithinTwoSeconds) {
    test::TempDir folder;
    VkDb store(folder / "qdb");
    DbPtr db = Open(folder / "qdb");
    // Polls the condition every 10 ms until it holds or the limit has passed. The sleep sits in
    // the loop's step, so a condition that already holds returns without waiting.
    auto within = [](auto holds, std::chrono::milliseconds limit) {
        for (auto end = std::chrono::steady_clock::now() + limit;
             std::chrono::steady_clock::now() < end;
             std::this_thread::sleep_for(std::chrono::milliseconds(10))) {
            if (holds()) return true;
        }
        return false;
    };
    // The start mark has to be in the file before wakeups are counted, or the thread's work on it
    // would be counted as well.
    ASSERT_TRUE(within([&] { return RowOf(db.get(), "userVks", "isGoToConfigPage").has_value(); },
                       std::chrono::seconds(3)));
    // Written: nothing is left to do, where a sync thread that polls wakes ten times a second.
    EXPECT_LE(test::WakeupsDuring("syncDb", std::chrono::milliseconds(2500)), 2);

    // By now the thread is idle, so this change has to wake it. No Flush is called, which leaves
    // the write to the thread.
    store.Set(std::nullopt, "late", "1");
    EXPECT_TRUE(within([&] { return RowOf(db.get(), "userVks", "late") == "1"; },
                       std::chrono::milliseconds(2500)));
}

TEST(VkDb, DeletionsAndUnknownTables) {
    test::TempDir folder;
    VkDb store(folder / "qdb");
    DbPtr db = Open(folder / "qdb");

    store.Set(std::nullopt, "gone", "1");
    // A value of nullopt deletes the key. The deletion must also win over the earlier write if
    // that one is still pending.
    store.Set(std::nullopt, "gone", std::nullopt);
    EXPECT_EQ(store.Get(std::nullopt, "gone"), std::nullopt);
    store.Set(std::nullopt, "kept", "2");
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ(RowOf(db.get(), "userVks", "gone"), std::nullopt);
    // This row is already in the file after the flush above, so forgetting it in memory is not
    // enough: the deletion has to be written too.
    store.Set(std::nullopt, "kept", std::nullopt);
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ(RowOf(db.get(), "userVks", "kept"), std::nullopt);

    EXPECT_EQ(store.Get(std::string("never"), "k"), std::nullopt);
    EXPECT_EQ(store.Get(std::nullopt, ""), std::nullopt);
    store.Set(std::nullopt, "", "1");
    ASSERT_TRUE(store.Flush());
    EXPECT_EQ(RowOf(db.get(), "userVks_never", "k"), std::nullopt);
    // RowOf gives nullopt for a missing table and for a missing row alike. Asking sqlite_master
    // shows that merely reading from an unknown table did not create it.
    sqlite3_stmt* probe = nullptr;
    sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM sqlite_master WHERE name='userVks_never'",
                       -1, &probe, nullptr);
    // A count(*) query yields one row even when nothing matches, so a single step is enough.
    sqlite3_step(probe);
    EXPECT_EQ(sqlite3_column_int(probe, 0), 0);
    sqlite3_finalize(probe);
}

TEST(VkDb, TableNamesThatDifferInCaseShareOneTableWithoutLosingValues) {
    test::TempDir folder;
    {
        VkDb store(folder / "qdb");
        // SQLite ignores case in table names, so both spellings name one table in the file. Rows
        // kept apart by spelling in memory must not hide or overwrite each other.
        store.Set(std::string("Room"), "a", "1");
        store.Set(std::string("room"), "b", "2");
        EXPECT_EQ(store.Get(std::string("ROOM"), "a"), "1");
    }
    VkDb again(folder / "qdb");
    EXPECT_EQ(again.Get(std::string("room"), "a"), "1");
    EXPECT_EQ(again.Get(std::string("Room"), "b"), "2");
}

TEST(VkDb, AFailedFlushKeepsEveryChangeAndTheNextOneWritesIt) {
    test::TempDir folder;
    VkDb store(folder / "qdb");
    DbPtr db = Open(folder / "qdb");
    // Creates the table first, since a trigger can only be attached to one that exists.
    ASSERT_TRUE(store.Flush());
    // The trigger turns away only the key 'blocked', so one of the two changes below could be
    // written and the other could not.
    Exec(db.get(),
         "CREATE TRIGGER refuse BEFORE INSERT ON userVks WHEN NEW.k = 'blocked' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    store.Set(std::nullopt, "fine", "1");
    store.Set(std::nullopt, "blocked", "2");
    EXPECT_FALSE(store.Flush());
    // One transaction: the write that could be made was rolled back with the one that failed.
    EXPECT_EQ(RowOf(db.get(), "userVks", "fine"), std::nullopt);
    // With the trigger gone, the changes can be written without being set again, which shows that
    // the store kept them after the failure.
    Exec(db.get(), "DROP TRIGGER refuse");
    EXPECT_TRUE(store.Flush());
    EXPECT_EQ(RowOf(db.get(), "userVks", "fine"), "1");
    EXPECT_EQ(RowOf(db.get(), "userVks", "blocked"), "2");
}

// Overwrites the first page of a table's rows in the file, so that reading or writing that table
// finds a damaged page while the rest of the database stays sound.
void DamageTable(const std::filesystem::path& file, const std::string& table) {
    int page_size = 0, root = 0;
    {
        // The block closes this connection before the file is changed behind SQLite's back.
        DbPtr db = Open(file);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db.get(), "SELECT rootpage FROM sqlite_master WHERE name = ?", -1,
                           &statement, nullptr);
        sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(statement) == SQLITE_ROW) root = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        sqlite3_prepare_v2(db.get(), "PRAGMA page_size", -1, &statement, nullptr);
        if (sqlite3_step(statement) == SQLITE_ROW) page_size = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
    }
    // A root of 0 means the table was not found. Page 1 holds the database header and the schema,
    // so overwriting it would ruin the whole file and not just one table.
    ASSERT_GT(root, 1);
    ASSERT_GT(page_size, 0);
    // "r+b" opens the existing file for writing without cutting it to zero length.
    std::FILE* out = std::fopen(file.c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    std::vector<unsigned char> garbage(size_t(page_size), 0xA5);
    // Pages count from 1, so with 4096-byte pages root 5 starts at byte 16384. The multiplication
    // is done in long.
    std::fseek(out, long(root - 1) * page_size, SEEK_SET);
    std::fwrite(garbage.data(), 1, garbage.size(), out);
    std::fclose(out);
}

TEST(VkDb, ATableThatCannotBeReadOrWrittenCostsOnlyItsOwnRows) {
    test::TempDir folder;
    const auto file = folder / "qdb";
    {
        VkDb store(file);
        store.Set(std::nullopt, "a", "1");
        store.Set(std::string("bad"), "x", "2");
        store.Set(std::string("good"), "y", "3");
    }
    // The store above is closed by now, so its rows are in the file and the table has a root page
    // to damage.
    DamageTable(file, "userVks_bad");
    {
        VkDb store(file);
        // Rows that cannot be read count as absent, and the other tables still answer.
        EXPECT_EQ(store.Get(std::string("bad"), "x"), std::nullopt);
        EXPECT_EQ(store.Get(std::nullopt, "a"), "1");
        store.Set(std::nullopt, "a", "10");
        store.Set(std::string("bad"), "x", "20");
        store.Set(std::string("good"), "y", "30");
        store.Set(std::string("new"), "z", "40");
        // The new value is served from memory even though its table cannot take it.
        EXPECT_EQ(store.Get(std::string("bad"), "x"), "20");
        // The result reports the damaged table's failure, but the changes to the other tables are
        // still saved, as the reopened store shows. That includes "new", whose table did not exist
        // before.
        EXPECT_FALSE(store.Flush());
    }
    VkDb again(file);
    EXPECT_EQ(again.Get(std::nullopt, "a"), "10");
    EXPECT_EQ(again.Get(std::string("good"), "y"), "30");
    EXPECT_EQ(again.Get(std::string("new"), "z"), "40");
    // The value "20" existed only in memory and ended with the store that held it.
    EXPECT_EQ(again.Get(std::string("bad"), "x"), std::nullopt);
}

TEST(VkDb, ATableLockedByAnotherProcessIsReadAgainOnItsNextUse) {
    test::TempDir folder;
    const auto file = folder / "qdb";
    {
        VkDb store(file);
        store.Set(std::string("room"), "old", "1");
    }
    VkDb store(file);
    DbPtr other = Open(file);
    // The lock is taken before the store has touched "room", so its first attempt to read that
    // table is the one that fails.
    Exec(other.get(), "BEGIN EXCLUSIVE");
    // The store waits for the lock a while, then gives up on this use.
    EXPECT_EQ(store.Get(std::string("room"), "old"), std::nullopt);
    // Set while the rows in the file are still unknown to the store. A later read has to add those
    // rows without dropping this pending change.
    store.Set(std::string("room"), "new", "2");
    Exec(other.get(), "COMMIT");

    // The failed read must not be remembered as an empty table, so this use tries the file again
    // and finds the old row.
    EXPECT_EQ(store.Get(std::string("room"), "old"), "1");
    EXPECT_EQ(store.Get(std::string("room"), "new"), "2");
    EXPECT_TRUE(store.Flush());
    // Looks at the file itself: the flush added the new row and left the old one in place.
    EXPECT_EQ(RowOf(other.get(), "userVks_room", "old"), "1");
    EXPECT_EQ(RowOf(other.get(), "userVks_room", "new"), "2");
}

}  // namespace
}  // namespace quentava
