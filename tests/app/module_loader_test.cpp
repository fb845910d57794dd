/*
 * Checks how the module table loads the staged libraries: what it returns for bad types, how it
 * behaves when a library is absent and later appears, and that two loaded modules stay apart. Get
 * loads a library on use and hands back a table of function pointers, through which the last test
 * drives real sessions.
 */
#include "app/orchestrator/module_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/capture_output.h"
#include "tests/support/temp_dir.h"

namespace quentava {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

// The types -1 and 10 must be turned away before any load is tried, since a failed load prints a
// message.
TEST(ModuleLoader, TypesOutsideTheTableGiveNothingAndPrintNothing) {
    ModuleTable table(QUENTAVA_STAGE_LIB);
    std::string printed = test::CaptureStdout([&] {
        EXPECT_EQ(table.Get(10), nullptr);
        EXPECT_EQ(table.Get(-1), nullptr);
    });
    EXPECT_EQ(printed, "");
}

TEST(ModuleLoader, AFailedLoadIsReportedAtEveryUseAndSucceedsOnceTheFileIsThere) {
    test::TempDir folder;
    ModuleTable table(folder.path());
    const std::string expected = "dllname=" + (folder / "libsoundpack.so").string();

    // The second round shows that a failure is not remembered: Get tries again and reports again.
    // Without that, the copy made below would never be picked up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string printed =
            test::CaptureStdout([&] { EXPECT_EQ(table.Get(MODULE_AUDIO_ENCODER), nullptr); });
        EXPECT_THAT(printed, HasSubstr("dlopen error="));
        EXPECT_THAT(printed, HasSubstr(expected + "\n"));
    }

    // A copy under another name, so that the loader cannot hand back a library it already holds.
    fs::copy_file(fs::path(QUENTAVA_STAGE_LIB) / "libsoundpack.so", folder / "libsoundpack.so");
    ModuleApi* api = table.Get(MODULE_AUDIO_ENCODER);
    ASSERT_NE(api, nullptr);
    EXPECT_NE(api->handle, nullptr);
    EXPECT_NE(api->createSession, nullptr);
    EXPECT_NE(api->bindCallback, nullptr);
    // A successful load is kept, so later calls return the same pointer.
    EXPECT_EQ(table.Get(MODULE_AUDIO_ENCODER), api);
}

TEST(ModuleLoader, TwoModulesInOneProcessKeepTheirOwnSessionsAndErrors) {
    ModuleTable table(QUENTAVA_STAGE_LIB);
    ModuleApi* send = table.Get(MODULE_AUDIO_ENCODER);
    ModuleApi* receive = table.Get(MODULE_AUDIO_DECODER);
    ASSERT_NE(send, nullptr);
    ASSERT_NE(receive, nullptr);
    // Both libraries export functions of the same names. If the dynamic linker resolved them to
    // one address, every check below would be testing a single module.
    ASSERT_NE(send->setSConfig, receive->setSConfig) << "the contract symbols were merged";

    void* a = send->createSession();
    void* b = receive->createSession();
    test::CaptureStderr([&] {
        send->setSConfig(a, "sendOnly", "v");
        receive->setSConfig(b, "receiveOnly", "v");
    });
    // getLastError takes no session, so the message is kept per module; the later failure in the
    // receiver must not replace the sender's.
    EXPECT_STREQ(send->getLastError(), "unkonw key:sendOnly");
    EXPECT_STREQ(receive->getLastError(), "unkonw key:receiveOnly");

    // A session of one module is not a session of the other.
    EXPECT_EQ(receive->setSConfig(a, "saveStream", ""), -1);
    // The same session works in its own module, so the -1 above comes from asking the wrong one.
    EXPECT_EQ(send->setSConfig(a, "saveStream", ""), 0);
    // Deleting in one module, here with null, must leave the other module's session usable.
    send->deleteSession(nullptr);
    EXPECT_EQ(receive->setSConfig(b, "saveStream", ""), 0);
    receive->deleteSession(b);
}

}  // namespace
}  // namespace quentava
