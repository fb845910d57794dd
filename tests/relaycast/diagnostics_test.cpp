// Stream dumps and the log clean-up.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "relaycast/NorviMediaRtp/dump_stream.h"
#include "relaycast/NorviMediaRtp/log_cleanup.h"
#include "tests/support/temp_dir.h"

namespace relaycast::nmr {
namespace {

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DumpStream, FileNameCarriesTheUtcTime) {
    std::tm t{};
    // tm counts years from 1900 and months from 0, so tm_mon 2 gives the "03" in the name. timegm
    // takes the fields as UTC, which keeps the expected name independent of the machine's time
    // zone.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    EXPECT_EQ(DumpFileName("./log", 7, false, timegm(&t)), "./log/recv.7_20260305140709");
}

TEST(DumpStream, AudioIsLengthPrefixedVideoBare) {
    quentava::test::TempDir dir;
    DumpStream dump;
    dump.Save(1, std::vector<uint8_t>{1}, 80, true);  // off: nothing
    dump.Dump(true, dir.path());
    dump.Save(120, std::vector<uint8_t>{1, 2, 3}, 120, true);
    dump.Save(120, std::vector<uint8_t>{4}, 120, false);  // the first unit named the file
    dump.Save(105, std::vector<uint8_t>{9, 9}, 105, false);
    dump.Save(105, std::vector<uint8_t>{8}, 105, false);
    dump.Dump(false, dir.path());
    dump.Save(105, std::vector<uint8_t>{7}, 105, false);

    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        // Cuts the time off the name, so "send.120_..." is filed under "send.120".
        files[name.substr(0, name.find('_'))] = ReadAll(entry.path());
    }
    ASSERT_EQ(files.size(), 2u);
    // Two units, each behind a little-endian 32-bit length: 4 + 3 + 4 + 1 = 12 bytes. The explicit
    // 12 is needed because the text contains NULs.
    EXPECT_EQ(files["send.120"], std::string("\3\0\0\0\1\2\3\1\0\0\0\4", 12));
    // The bytes 9, 9 and 8 back to back; the 7 saved after the dump was turned off is absent.
    EXPECT_EQ(files["recv.105"], std::string("\t\t\b"));
}

TEST(DumpStream, UnopenableFolderIsSkipped) {
    DumpStream dump;
    dump.Dump(true, "/nonexistent/folder");
    dump.Save(1, std::vector<uint8_t>{1}, 80, true);
    // Saves again after the first attempt to open has failed; getting past it is the whole check.
    dump.Save(1, std::vector<uint8_t>{1}, 80, true);
    SUCCEED();
}

// Names rise while times fall, so index 0 is the newest and sorting by name would pick the wrong
// files.
std::vector<LogFile> Files(int count, uint64_t size) {
    std::vector<LogFile> files;
    for (int i = 0; i < count; ++i) {
        files.push_back({"raknet_" + std::to_string(1000 + i) + ".log", size, 2000 - i});
    }
    return files;
}

// In the size case, 400 bytes against 250 drop to 300 and then 200, so two files go.
TEST(LogCleanup, CountSizeAndNames) {
    // 130 files of 1 KiB: the two oldest go (the listing holds the newest first).
    auto removed = LogFilesToRemove(Files(130, 1024), 268'435'456);
    // 128 files remain; 130 KiB is far below the size limit, so only the count decides.
    EXPECT_EQ(removed, (std::vector<std::string>{"raknet_1129.log", "raknet_1128.log"}));

    // Limit 0: all but the newest.
    EXPECT_EQ(LogFilesToRemove(Files(5, 10), 0).size(), 4u);

    // Over the size: oldest first until it fits.
    EXPECT_EQ(LogFilesToRemove(Files(4, 100), 250),
              (std::vector<std::string>{"raknet_1003.log", "raknet_1002.log"}));

    // At 1 GiB each against a limit of 0, only their names spare these files.
    std::vector<LogFile> others{
        {".raknet_hidden", 1 << 30, 0}, {"raknet_1", 1 << 30, 0}, {"other_file_name", 1 << 30, 0}};
    EXPECT_TRUE(LogFilesToRemove(others, 0).empty());
}

TEST(LogCleanup, RemovesFromTheFolder) {
    quentava::test::TempDir dir;
    for (const char* name : {"raknet_1.log.0", "raknet_2.log.0", "keep.txt"}) {
        std::ofstream(dir / name) << std::string(100, 'x');
    }
    std::filesystem::last_write_time(
        dir / "raknet_1.log.0",
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    // The two raknet files hold 200 bytes, and dropping the older leaves 100. If keep.txt counted,
    // 300 bytes would cost both.
    CleanLogFolder(dir.path(), 150);
    EXPECT_FALSE(std::filesystem::exists(dir / "raknet_1.log.0"));
    EXPECT_TRUE(std::filesystem::exists(dir / "raknet_2.log.0"));
    EXPECT_TRUE(std::filesystem::exists(dir / "keep.txt"));
}

}  // namespace
}  // namespace relaycast::nmr
