// The link logger: its outputs, its rules and the renewal of its files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "relaycast/util/log.h"
#include "tests/support/capture_output.h"
#include "tests/support/temp_dir.h"

namespace quentava::test {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, so a check that looks for text in it fails
// instead of throwing.
std::string Read(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A folder that was never created counts as holding no files; without the check,
// directory_iterator would throw.
std::vector<fs::path> LogFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    // Directory order is unspecified. Log names carry a zero-padded date and time, so for one
    // prefix name order is also age order, and files[0] is the oldest.
    std::sort(files.begin(), files.end());
    return files;
}

// Local time 2026-03-04 hh:mm:ss.
int64_t At(int hour, int minute, int second, int day = 4) {
    DTime t;
    t.year = 2026;
    t.month = 3;
    t.day = day;
    t.hour = hour;
    t.minute = minute;
    t.second = second;
    return t.MakeTime();
}

class Logger : public ::testing::Test {
  protected:
    void SetUp() override {
        // The lambda reads now_ on each call, so a test moves the logger's clock just by assigning
        // now_.
        log_.SetClock([this] { return now_; });
        log_.SetLevel(2);
    }
    DPrintLog log_;
    int64_t now_ = At(12, 0, 0);
    TempDir dir_;
};

TEST_F(Logger, SizeLimitZeroWritesNothingAnywhere) {
    log_.SetFile((dir_ / "raknet").c_str());
    log_.SetStderr(true);
    log_.SetFileSize(0);
    // Level 6 passes the fixture's threshold of 2 and both outputs are set, so only the zero size
    // can silence this line.
    const std::string err = CaptureStderr([&] { log_.Log("a.cpp", 1, nullptr, 6, "silent"); });
    EXPECT_TRUE(err.empty());
    EXPECT_TRUE(LogFiles(dir_.path()).empty());
}

TEST_F(Logger, ModuleRuleOverridesTheGlobalLevel) {
    log_.SetStderr(true);
    // "net" now needs 6, so its level 4 line is dropped; "media" has no rule and falls back to the
    // global 2, which 4 passes.
    log_.SetModuleLevel("net", 6);
    const std::string err = CaptureStderr([&] {
        log_.Log("a.cpp", 1, "net", 4, "dropped line");
        log_.Log("a.cpp", 1, "media", 4, "kept line");
    });
    EXPECT_EQ(err.find("dropped line"), std::string::npos);
    EXPECT_NE(err.find("[INFO] kept line\n"), std::string::npos);
}

TEST_F(Logger, RemovingTheOnlyRuleThenAddingTwoKeepsThemInForce) {
    log_.SetStderr(true);
    log_.SetModuleLevel("a", 6);
    // Level -1 removes the rule: "a" is back on the global level, and the rule list is empty when
    // "b" and "c" are added.
    log_.SetModuleLevel("a", -1);
    log_.SetModuleLevel("b", 6);
    log_.SetModuleLevel("c", 6);
    const std::string err = CaptureStderr([&] {
        log_.Log("x.cpp", 1, "a", 4, "from a");
        log_.Log("x.cpp", 1, "b", 4, "from b");
        log_.Log("x.cpp", 1, "c", 4, "from c");
    });
    EXPECT_NE(err.find("from a"), std::string::npos);
    EXPECT_EQ(err.find("from b"), std::string::npos);
    EXPECT_EQ(err.find("from c"), std::string::npos);
}

TEST_F(Logger, FoldersAreCreatedAndANewDayStartsANewFile) {
    const fs::path folder = dir_ / "deep" / "er";
    log_.SetFile((folder / "raknet_1").c_str());
    CaptureStdout([&] {
        log_.Log("dir/a.cpp", 42, nullptr, 4, "before midnight");
        // Five seconds into the next day; the date change alone must renew the file, as no size
        // limit is set here.
        now_ = At(0, 0, 5, 5);
        log_.Log("a.cpp", 43, nullptr, 4, "after midnight");
    });
    const auto files = LogFiles(folder);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].filename(), "raknet_1-2026-03-04-12-00-00.log");
    EXPECT_EQ(files[1].filename(), "raknet_1-2026-03-05-00-00-05.log");
    EXPECT_NE(Read(files[0]).find("[0304 12:00:00.000][a.cpp:42] TID "), std::string::npos);
    EXPECT_NE(Read(files[1]).find("after midnight"), std::string::npos);
}

TEST_F(Logger, TheLineThatPassesTheLimitStaysTheNextOneStartsAFile) {
    log_.SetFile((dir_ / "raknet").c_str());
    log_.SetFileSize(1000);
    CaptureStdout([&] {
        const std::string text(600, 'x');
        log_.Log("a.cpp", 1, nullptr, 4, "%s", text.c_str());
        log_.Log("a.cpp", 1, nullptr, 4, "%s", text.c_str());  // passes 1,000 bytes
        // File names resolve to seconds, so the clock has to move for the third line's file to get
        // a name of its own.
        now_ += 1000;
        log_.Log("a.cpp", 1, nullptr, 4, "third");
    });
    const auto files = LogFiles(dir_.path());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_GT(fs::file_size(files[0]), 1000u);
    EXPECT_NE(Read(files[1]).find("third"), std::string::npos);
}

TEST_F(Logger, LongMessageIsCutTo4092CharactersBeforeItsLineFeed) {
    log_.SetFile((dir_ / "raknet").c_str());
    CaptureStdout([&] {
        const std::string text(10000, 'y');
        log_.Log("a.cpp", 1, nullptr, 4, "%s", text.c_str());
    });
    const std::string line = Read(LogFiles(dir_.path()).at(0));
    // The file holds this single line, so the 4092 characters include the time and source prefix,
    // and fewer than 4092 of the y's survive.
    EXPECT_EQ(line.size(), 4093u);
    EXPECT_EQ(line.back(), '\n');
}

}  // namespace
}  // namespace quentava::test
