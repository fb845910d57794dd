/*
 * Checks the log's line prefixes and file names for a fixed time, then what log_print leaves on
 * disk when the folder is absent, when it exists and when the file is full. The folder setting is
 * shared by the whole process, so the second test points it at a temporary directory and puts
 * "./log" back at its end.
 */
#include "app/log/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace quentava {
namespace {

namespace fs = std::filesystem;

// tm_year counts from 1900 and tm_mon from 0, so month 2 is March and prints as 03. Levels outside
// 0 to 3 share one prefix, and the padding gives every prefix the same width.
TEST(Log, LinePrefixesAndFileNames) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    when.tm_mon = 2;
    when.tm_mday = 3;
    when.tm_hour = 4;
    when.tm_min = 5;
    when.tm_sec = 6;
    struct Case {
        int level;
        const char* prefix;
    };
    for (const Case& c :
         {Case{0, "[0303 04:05:06][debug] : "}, Case{1, "[0303 04:05:06][info]  : "},
          Case{2, "[0303 04:05:06][error] : "}, Case{3, "[0303 04:05:06][js]    : "},
          Case{7, "[0303 04:05:06][unknow]: "}, Case{-1, "[0303 04:05:06][unknow]: "}}) {
        EXPECT_EQ(LogLinePrefix(c.level, when), c.prefix) << c.level;
    }
    EXPECT_EQ(LogFileName(when), "norvi_20260303_040506.log");
}

std::vector<fs::path> Files(const fs::path& folder) {
    std::vector<fs::path> files;
    for (auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    // A directory iterator promises no order. The names carry date and time, so sorting puts the
    // older file first and the newer one at index 1 below.
    std::sort(files.begin(), files.end());
    return files;
}

TEST(Log, NoFolderMeansNoFileAndAFullFileGivesWayToANewOne) {
    test::TempDir folder;
    // Logging must not create the folder: the line is dropped instead.
    SetLogFolderForTesting(folder / "missing");
    log_print(kLogInfo, "dropped");
    EXPECT_FALSE(fs::exists(folder / "missing"));

    fs::create_directory(folder / "log");
    SetLogFolderForTesting(folder / "log");
    log_print(kLogJs, "%s", "abc");
    auto files = Files(folder / "log");
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0]);
    std::string line;
    std::getline(in, line);
    // The first 15 characters are the bracketed time, which varies from run to run.
    EXPECT_EQ(line.substr(15), "[js]    : abc");

    // Up to the limit in big lines; the line that passes it ends the file.
    const std::string chunk(1 << 20, 'x');
    while (fs::file_size(files[0]) < size_t(kLogFileLimit))
        log_print(kLogDebug, "%s", chunk.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a new second, a new name
    log_print(kLogInfo, "next");
    auto after = Files(folder / "log");
    ASSERT_EQ(after.size(), 2u);
    // Only the short line may be in the new file; none of the big chunks carries over.
    EXPECT_LT(fs::file_size(after[1]), 100u);
    SetLogFolderForTesting("./log");
}

}  // namespace
}  // namespace quentava
