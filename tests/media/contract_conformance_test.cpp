// Every module library is run through the same contract cases, through its staged .so.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "app/orchestrator/module_loader.h"
#include "tests/support/capture_output.h"

namespace quentava {
namespace {

using ::testing::StartsWith;

// Which of the six configuration functions a module implements (an implemented one refuses unknown
// keys), and how it binds.
struct ModuleRow {
    ModuleType type;
    const char* help;  // the whole help text, byte for byte
    bool source;       // no input function
    bool setS, getS, setN, getN, setJ, getJ;
    bool sink;                       // bindCallback accepts everything
    bool dropsUnknownTypes = false;  // the input function takes every descriptor type with 0
    bool bindsWithoutDown = false;   // bindCallback needs only the session
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ModuleRow. Failures then show the library name instead of the bytes of the row.
void PrintTo(const ModuleRow& row, std::ostream* out) {
    *out << ModuleFileName(row.type);
}

// Joins adjacent string literals, so the argument must itself be a literal, not a variable.
#define PLAIN_HELP(name) name " 1.0.0:\n\nSConfig: \nNConfig: \nJConfig: \n"

// Compared byte for byte with the module's answer, so the spelling, tabs and blanks before line
// ends are part of the expected value.
constexpr const char* kCameraHelp =
    "CAMSRC 1.0.0:\n\nSConfig: \n\t camera\t\t\t(id)(W) {id=''}  // if u need desktop-stream, set "
    "id='desktop'\n\t camera\t\t\t(id)(R) {name='', id='', width=0, height=0, fps=0, type='', "
    "mode=''}\n\t\t mode: 'auto':current camera is auto select, 'manual': current camera is "
    "manual select \nNConfig: \nJConfig: \n\t cameraList\t\t(G)(R) : R = [{name:'', id:''}] "
    "\n\t cameraMediaList\t(G)(R): P = {id=''}  R = [{format:, width:0, height:0, fps:0}]  \n\t\t "
    "P->id\t: camera id \n\t\t R->[]->format : media format, eg: I420, with FOURCC Codes  "
    "\n\t\t R->[]->fps : max fps \n";

constexpr const char* kCompositorHelp =
    "COMPOSITOR 1.0.0:\n\nSConfig: \nNConfig: \nJConfig: \n\t canvas\t\t(G)(R) : {'hwnd':0, "
    "'x':0.0, 'y':0.0, 'z':0.0, 'w':0.0, 'h':0.0}\n";

// The flags are positional, and trailing ones left out are false. The transport row has its own
// literal because its help ends right after "JConfig:", without the blank and newline that the
// macro adds.
const ModuleRow kModules[] = {
    // type                 help                          source setS getS  setN  getN  setJ  getJ
    // sink
    {MODULE_AUDIO_ENCODER, PLAIN_HELP("MICSRC"), false, true, false, false, false, false, false,
     false},
    {MODULE_AUDIO_DECODER, PLAIN_HELP("MICSRC"), false, true, false, false, false, false, false,
     false},
    {MODULE_VIDEO_CAPTURE, kCameraHelp, true, true, true, true, true, true, true, false},
    {MODULE_VIDEO_ENCODER, PLAIN_HELP("PICTUREPACK"), false, true, false, true, false, false, false,
     false},
    {MODULE_VIDEO_DECODER, PLAIN_HELP("PICTUREUNPACK"), false, true, false, false, false, false,
     false, false},
    {MODULE_FRAME_HEADER, PLAIN_HELP("PICTUREPACK"), false, false, false, false, false, false,
     false, false},
    {MODULE_VIDEO_DISPLAY, kCompositorHelp, false, false, false, true, true, true, false, true},
    {MODULE_TRANSPORT, "WIRELINK 1.0.0:\n\nSConfig: \nNConfig: \nJConfig:", false, true, false,
     true, true, false, true, false, true, true},
};

// Each case runs once for every row of kModules, with a session of its own. The loader table is
// static and so shared by all of them, which means that module-wide state such as the last error
// can outlive a single test.
class ModuleContract : public ::testing::TestWithParam<ModuleRow> {
  protected:
    void SetUp() override {
        api_ = table_.Get(GetParam().type);
        ASSERT_NE(api_, nullptr) << "not staged: " << ModuleFileName(GetParam().type);
        session_ = api_->createSession();
        ASSERT_NE(session_, nullptr);
    }
    // GoogleTest runs this even when SetUp stopped at a failed assertion, hence the check for a
    // module that was not found.
    void TearDown() override {
        if (api_ != nullptr) api_->deleteSession(session_);
    }

    static ModuleTable table_;
    ModuleApi* api_ = nullptr;
    void* session_ = nullptr;
};

ModuleTable ModuleContract::table_{QUENTAVA_STAGE_LIB};

TEST_P(ModuleContract, HelpIsTheModulesTextByteForByte) {
    EXPECT_STREQ(api_->getHelp(), GetParam().help);
    // The error text must be a real pointer even though this test has made no failing call.
    EXPECT_NE(api_->getLastError(), nullptr);
}

// For a null key the setters answer 0 and the getters null or 0, whether or not the module
// implements the function. getJConfig treats an empty key the same way.
TEST_P(ModuleContract, NullKeysAreIgnoredWithoutAMessage) {
    std::string printed = test::CaptureStderr([&] {
        EXPECT_EQ(api_->setSConfig(session_, nullptr, "x"), 0);
        EXPECT_EQ(api_->getSConfig(session_, nullptr), nullptr);
        EXPECT_EQ(api_->setNConfig(session_, nullptr, 1), 0);
        EXPECT_EQ(api_->getNConfig(session_, nullptr), 0);
        EXPECT_EQ(api_->getJConfig(session_, nullptr, nullptr), nullptr);
        EXPECT_EQ(api_->getJConfig(session_, "", nullptr), nullptr);
    });
    EXPECT_EQ(printed, "");
}

TEST_P(ModuleContract, SetJConfigChecksItsArgumentsWhereImplemented) {
    const ModuleRow& row = GetParam();
    // A module without setJConfig answers 0 to anything, a null key and malformed JSON included.
    if (!row.setJ) {
        EXPECT_EQ(api_->setJConfig(session_, nullptr, "{}"), 0);
        EXPECT_EQ(api_->setJConfig(session_, "anyKey", "not json"), 0);
        return;
    }
    EXPECT_EQ(api_->setJConfig(session_, nullptr, "{}"), -1);
    EXPECT_THAT(api_->getLastError(), StartsWith("setJConfig: params err "));
    EXPECT_EQ(api_->setJConfig(session_, "anyKey", nullptr), -1);
    // The key is unknown too, yet the format error is the one reported: the JSON is parsed before
    // the key is looked up.
    EXPECT_EQ(api_->setJConfig(session_, "anyKey", "{not json"), -1);
    EXPECT_STREQ(api_->getLastError(), "setJConfig:json format err, {not json");
}

TEST_P(ModuleContract, UnknownKeysAreRefusedByImplementedKindsOnly) {
    const ModuleRow& row = GetParam();
    const char* key = "noSuchKey";

    // The first call is made only for what it prints; the repeat below checks the result and the
    // stored message. For this setter the newline appears in the printed text and not in
    // getLastError.
    std::string printed = test::CaptureStderr([&] { api_->setSConfig(session_, key, "v"); });
    if (row.setS) {
        EXPECT_EQ(api_->setSConfig(session_, key, "v"), -1);
        EXPECT_STREQ(api_->getLastError(), "unkonw key:noSuchKey");
        EXPECT_EQ(printed, "unkonw key:noSuchKey\n");
    } else {
        EXPECT_EQ(api_->setSConfig(session_, key, "v"), 0);
        EXPECT_EQ(printed, "");
    }

    // Null is the answer with or without an implementation, so only the error text tells the two
    // apart. Each later call uses a different key, so a message left by an earlier call cannot
    // satisfy its check.
    EXPECT_EQ(api_->getSConfig(session_, key), nullptr);
    if (row.getS) {
        EXPECT_STREQ(api_->getLastError(), "unkonw key:noSuchKey");
    }

    EXPECT_EQ(api_->setNConfig(session_, "otherKey", 5), row.setN ? -1 : 0);
    if (row.setN) {
        EXPECT_STREQ(api_->getLastError(), "unkonw key:otherKey\n");
    }

    EXPECT_EQ(api_->getNConfig(session_, "thirdKey"), row.getN ? -1 : 0);
    if (row.getN) {
        EXPECT_STREQ(api_->getLastError(), "unkonw key:thirdKey\n");
    }

    EXPECT_EQ(api_->setJConfig(session_, "jKey", "{}"), row.setJ ? -1 : 0);
    if (row.setJ) {
        EXPECT_STREQ(api_->getLastError(), "unkonw key:jKey\n");
    }

    EXPECT_EQ(api_->getJConfig(session_, "gKey", nullptr), nullptr);
    if (row.getJ) {
        // The getter's messages start with setJConfig, and callers see that text as it is. Null
        // parameters go straight to the key check, while "[bad" fails as JSON first.
        EXPECT_STREQ(api_->getLastError(), "setJConfig: unkonw key:gKey\n");
        EXPECT_EQ(api_->getJConfig(session_, "gKey", "[bad"), nullptr);
        EXPECT_STREQ(api_->getLastError(), "setJConfig:json format err, [bad");
    }
}

TEST_P(ModuleContract, InputFunctionAndParameterFollowTheModuleKind) {
    BufCallBack input = api_->getCallback(session_);
    if (GetParam().source) {
        EXPECT_EQ(input, nullptr);
        EXPECT_EQ(api_->getCallbackParam(session_), nullptr);
        return;
    }
    ASSERT_NE(input, nullptr);
    // The parameter is the session itself, which is what the input function expects as its first
    // argument.
    EXPECT_EQ(api_->getCallbackParam(session_), session_);

    // Modules differ on a null descriptor, so either result passes; the point is that the call
    // returns.
    int result = input(session_, nullptr, nullptr, 0, nullptr);
    EXPECT_TRUE(result == 0 || result == -1);
    BufDesc unknown{};
    unknown.type = 99;
    uint8_t byte = 0;
    // Two kinds of module answer 0 to type 99: sinks, and those that drop unknown types. The rest
    // must refuse it with -1.
    bool taken = GetParam().sink || GetParam().dropsUnknownTypes;
    EXPECT_EQ(input(session_, &unknown, &byte, 1, nullptr), taken ? 0 : -1);
}

// The first argument is the session being bound and the second the one downstream. A sink accepts
// null for both, the transport only for the second, and the others for neither.
TEST_P(ModuleContract, BindNeedsSessionsUnlessTheModuleIsASink) {
    int expected = GetParam().sink ? 0 : -1;
    EXPECT_EQ(api_->bindCallback(nullptr, session_, nullptr, nullptr), expected);
    EXPECT_EQ(api_->bindCallback(session_, nullptr, nullptr, nullptr),
              GetParam().bindsWithoutDown ? 0 : expected);
    // A null function only marks the session unbound.
    int down = 0;
    EXPECT_EQ(api_->bindCallback(session_, &down, nullptr, nullptr), 0);
}

TEST_P(ModuleContract, ALongErrorIsCutTo255Characters) {
    const ModuleRow& row = GetParam();
    // Each message would be 11 characters of "unkonw key:" plus 400 of key, 411 at least, so every
    // implemented setter reaches the cut at 255.
    std::string key(400, 'k');
    test::CaptureStderr([&] {
        if (row.setS) api_->setSConfig(session_, key.c_str(), "v");
        if (row.setN) api_->setNConfig(session_, key.c_str(), 1);
        if (row.setJ) api_->setJConfig(session_, key.c_str(), "{}");
    });
    if (row.setS || row.setN || row.setJ) {
        EXPECT_EQ(std::string(api_->getLastError()).size(), 255U);
    }
}

TEST_P(ModuleContract, DeletingTheNullSessionDeletesEverySession) {
    void* second = api_->createSession();
    ASSERT_NE(second, nullptr);
    // This also ends the session that SetUp made, so both handles are dead from here on.
    api_->deleteSession(nullptr);
    // A deleted handle is no longer a session: binding it is refused, without a crash.
    if (!GetParam().sink) {
        EXPECT_EQ(api_->bindCallback(second, session_, nullptr, nullptr), -1);
    }
    // Gives TearDown a live session to delete in place of the dead handle.
    session_ = api_->createSession();
}

INSTANTIATE_TEST_SUITE_P(EveryModule, ModuleContract, ::testing::ValuesIn(kModules),
                         [](const auto& param_info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, and they must be unique. The first three characters and
                             // everything from the first dot are cut, so a name like "libabc.so"
                             // would become "abc".
                             std::string name = ModuleFileName(param_info.param.type);
                             return name.substr(3, name.find('.') - 3);
                         });

}  // namespace
}  // namespace quentava
