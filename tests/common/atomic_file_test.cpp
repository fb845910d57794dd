/*
 * Checks, in a temporary folder, that ReplaceFile swaps in whole contents or fails without harming
 * what is there.
 */
#include "common/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace quentava {
namespace {

TEST(AtomicFile, ReplacesWholeFilesAndCreatesFolders) {
    test::TempDir dir;
    auto target = dir / "config/devices.json";
    std::string big(1 << 20, 'x');
    ASSERT_TRUE(ReplaceFile(target, big));
    // Two bytes replace 1 MiB, so overwriting without truncating would leave x's after the braces.
    ASSERT_TRUE(ReplaceFile(target, "{}"));
    EXPECT_EQ(ReadWholeFile(target), "{}");
    // Nothing is left beside the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "config"), {}), 1);
}

TEST(AtomicFile, AFailedReplacementLeavesTheTargetAlone) {
    test::TempDir dir;
    std::ofstream(dir / "blocker") << "a file where a folder should be";
    // The parent is a regular file, so no folder can be created there.
    EXPECT_FALSE(ReplaceFile(dir / "blocker/devices.json", "{}"));
    EXPECT_EQ(ReadWholeFile(dir / "blocker"), "a file where a folder should be");
    EXPECT_EQ(ReadWholeFile(dir / "absent"), std::nullopt);
}

}  // namespace
}  // namespace quentava
