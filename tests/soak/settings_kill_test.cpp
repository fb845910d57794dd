// The settings survive a kill in the middle of a write. A child process writes rounds of settings
// in a loop and tells the parent each round it has flushed; the parent kills it with SIGKILL at a
// random moment, mostly in the middle of the next flush, then opens the database as the next start
// would and finds every flushed round there whole: each key holds the last round told or the one
// after it, all keys the same round, and the keys of earlier runs as they were left.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>

#include "app/store/vk_db.h"
#include "common/c_handle.h"
#include "tests/support/temp_dir.h"

namespace quentava {
namespace {

constexpr int kKeys = 120;  // enough that a flush takes a while to write
constexpr int kKills = 150;

std::string KeyName(int i) {
    return "key" + std::to_string(i);
}

// The value of a round: long enough for the pages of a flush to outnumber one write.
std::string ValueOf(int run, long round, int key) {
    return "{\"run\":" + std::to_string(run) + ",\"round\":" + std::to_string(round) +
           ",\"key\":" + std::to_string(key) + ",\"pad\":\"" + std::string(200, 'x') + "\"}";
}

// The child: writes round after round, each to both tables, and reports every flushed round.
[[noreturn]] void WriteRounds(const std::filesystem::path& file, int run, int report) {
    VkDb db(file);
    if (!db.is_open()) _exit(3);
    db.Set(std::nullopt, "run" + std::to_string(run), "\"begun\"");
    for (long round = 1;; ++round) {
        for (int key = 0; key < kKeys; ++key) {
            const std::optional<std::string> table =
                key % 2 == 0 ? std::nullopt : std::optional<std::string>("calls");
            db.Set(table, KeyName(key), ValueOf(run, round, key));
        }
        if (db.Flush() && write(report, &round, sizeof(round)) != sizeof(round)) _exit(4);
    }
}

// The round of a stored value of this run; -1 when the value is not of this run.
long RoundOf(const std::string& value, int run) {
    const std::string prefix = "{\"run\":" + std::to_string(run) + ",\"round\":";
    if (value.rfind(prefix, 0) != 0) return -1;
    return std::stol(value.substr(prefix.size()));
}

TEST(SettingsKill, EveryFlushedRoundSurvivesAKillInTheNextFlush) {
    test::TempDir dir;
    const auto file = dir / "settings.db";
    std::mt19937 random(20261229);
    long killedInFlight = 0;  // kills that left a round after the last one told

    for (int run = 1; run <= kKills; ++run) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeFds[0]);
            WriteRounds(file, run, pipeFds[1]);
        }
        close(pipeFds[1]);
        // Wait for a few flushed rounds, then kill at a random moment of the next one.
        const long wanted = std::uniform_int_distribution<long>(1, 4)(random);
        long told = 0;
        while (told < wanted) {
            long round = 0;
            const ssize_t n = read(pipeFds[0], &round, sizeof(round));
            if (n < 0 && errno == EINTR) continue;
            ASSERT_EQ(n, ssize_t(sizeof(round))) << "the writer ended early, run " << run;
            told = round;
        }
        usleep(std::uniform_int_distribution<useconds_t>(0, 15000)(random));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "run " << run << " status " << status;
        // Rounds told after the moment chosen still count: they were flushed.
        long round = 0;
        while (read(pipeFds[0], &round, sizeof(round)) == ssize_t(sizeof(round)))
            told = round;
        close(pipeFds[0]);

        // The next start.
        {
            CHandle<sqlite3, sqlite3_close_v2> raw;
            sqlite3* handle = nullptr;
            ASSERT_EQ(sqlite3_open(file.c_str(), &handle), SQLITE_OK);
            raw.reset(handle);
            sqlite3_stmt* check = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(handle, "PRAGMA integrity_check", -1, &check, nullptr),
                      SQLITE_OK);
            ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
            EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
            sqlite3_finalize(check);
        }
        VkDb db(file);
        ASSERT_TRUE(db.is_open());
        long found = -1;
        for (int key = 0; key < kKeys; ++key) {
            const std::optional<std::string> table =
                key % 2 == 0 ? std::nullopt : std::optional<std::string>("calls");
            const auto value = db.Get(table, KeyName(key));
            ASSERT_TRUE(value) << "run " << run << ": key " << key << " is gone";
            const long stored = RoundOf(*value, run);
            ASSERT_TRUE(stored == told || stored == told + 1)
                << "run " << run << ": key " << key << " holds " << *value << ", last flushed "
                << told;
            if (found < 0) found = stored;
            ASSERT_EQ(stored, found) << "run " << run << ": a round written in part";
        }
        killedInFlight += found == told + 1 ? 1 : 0;
        // What every earlier run left stays.
        for (int earlier = 1; earlier <= run; ++earlier) {
            ASSERT_EQ(db.Get(std::nullopt, "run" + std::to_string(earlier)), "\"begun\"")
                << "run " << run << " lost the key of run " << earlier;
        }
    }
    // Not a measure, but a sign that the kills did land while rounds were being written.
    RecordProperty("kills_after_a_commit_not_yet_told", std::to_string(killedInFlight));
}

}  // namespace
}  // namespace quentava
