// The bridge as the page sees it: request texts in, reply texts out, through the application's own
// context (with no window, no page and no media modules, as on a machine without them).
#include "app/bridge/browser_event_handle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>

#include "app/bridge/events.h"
#include "app/bridge/methods.h"
#include "app/host/app_context.h"
#include "app/log/log.h"
#include "app/store/vk_db.h"
#include "tests/support/temp_dir.h"

namespace quentava {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class Bridge : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home_ = new test::TempDir;
        setenv("XDG_DATA_HOME", (home_->path() / "data").c_str(), 1);
        std::filesystem::create_directories(home_->path() / "data");
        std::filesystem::create_directories(home_->path() / "log");
        SetLogFolderForTesting(home_->path() / "log");
        AppContext::Instance();
    }

    static std::optional<std::string> Send(const std::string& request) {
        return handle_.Send(request);
    }
    static std::string Reply(const std::string& request) {
        return Send(request).value_or("<none>");
    }

    static std::string LogText() {
        std::string all;
        for (auto& entry : std::filesystem::directory_iterator(home_->path() / "log")) {
            std::ifstream in(entry.path());
            all.append(std::istreambuf_iterator<char>(in), {});
        }
        return all;
    }

    static inline test::TempDir* home_ = nullptr;  // lives for the process, like the context
    static inline BrowserEventHandle handle_;
};

constexpr char kNotJson[] = "{\"error\":{\"code\":2,\"message\":\"not right json\"}}";
constexpr char kParams[] = "{\"error\":{\"code\":8,\"message\":\"params error\"}}";

TEST_F(Bridge, RequestsAnswerWithTheirSpecifiedReplies) {
    struct Case {
        const char* request;
        const char* reply;
    };
    const Case cases[] = {
        // Texts that are no request.
        {"", kNotJson},
        {"[]", kNotJson},
        {"not json", kNotJson},
        {"{\"method\":5}", kNotJson},
        {"{\"params\":{}}", kNotJson},
        // Member names and dotted method names.
        {"{\"Method\":\"wnd.min\"}", "{}"},
        {"{\"METHOD\":\"sys_error\",\"PARAMS\":{\"error\":1}}", "{}"},
        // Parameter checks.
        {"{\"method\":\"sys_error\"}", kParams},
        {"{\"method\":\"sys_error\",\"params\":{\"error\":\"1\"}}", kParams},
        {"{\"method\":\"sys_execute\",\"params\":null}", kParams},
        {"{\"method\":\"sys_execute\",\"params\":{\"cmd\":\"rm -rf /\"}}", "{}"},
        {"{\"method\":\"wnd_resize\",\"params\":{\"w\":800}}", kParams},
        {"{\"method\":\"sys_uploadLog\",\"params\":{\"url\":\"x\",\"clientID\":\"c\"}}", "{}"},
        {"{\"method\":\"sys_upgrade\",\"params\":{\"module\":\"web\"}}", kParams},
        {"{\"method\":\"sys_upgrade\",\"params\":{\"module\":\"app\",\"host\":\"h\"}}", kParams},
        {"{\"method\":\"sys_upgrade\",\"params\":{\"host\":\"h\",\"content\":{\"install\":{\"url-"
         "http\":"
         "\"u\"}}}}",
         "{}"},
        {"{\"method\":\"media_setCookie\",\"params\":{\"cookie\":\"c\"}}", kParams},
        {"{\"method\":\"media_setCookie\",\"params\":\"Y29va2ll\"}", "{}"},
        {"{\"method\":\"media_setUpAudioChannel\",\"params\":null}", kParams},
        {"{\"method\":\"media_playMic\",\"params\":1}", kParams},
        {"{\"method\":\"media_playMic\",\"params\":false}", "{}"},
        {"{\"method\":\"media_playSpeaker\"}", kParams},
        {"{\"method\":\"media_playSpeaker\",\"params\":[]}", kParams},
        {"{\"method\":\"media_playSpeaker\",\"params\":null}", "{}"},
        {"{\"method\":\"media_playSpeaker\",\"params\":{\"path\":\"./ring.wav\",\"isLoop\":true}}",
         "{}"},
        {"{\"method\":\"media_adjustRect\",\"params\":{\"rect\":{\"id\":999},\"x\":0,\"y\":0,\"w\":"
         "1,"
         "\"h\":1,\"z\":0}}",
         kParams},
        {"{\"method\":\"media_playCamera\",\"params\":{\"rect\":{\"id\":999}}}", kParams},
        {"{\"method\":\"media_playVideo\",\"params\":{\"rect\":{\"id\":999},\"mid\":3}}", "{}"},
        {"{\"method\":\"media_getCameraInfo\"}", "{\"result\":{\"status\":\"\"}}"},
        {"{\"method\":\"mic_getDeviceList\"}", "{}"},
        {"{\"method\":\"speaker_getVolume\"}", "{\"result\":{\"value\":0}}"},
        {"{\"method\":\"camera_setExtraCamera\",\"params\":{\"cameraId\":\"1\",\"isSave\":true}}",
         "{}"},
        {"{\"method\":\"camera_setMainCamera\",\"params\":{\"cameraId\":\"1\",\"isSave\":1}}",
         kParams},
        {"{\"method\":\"debug_openAll\"}", "\"./\""},
        {"{\"method\":\"notify_attach\"}", "{}"},
        {"{\"method\":\"notify_attach\",\"params\":{\"items\":[{\"name\":\"notify.media."
         "streamStatus\","
         "\"get\":true,\"update\":false,\"interval\":1000},{\"name\":5}]}}",
         kParams},
        {"{\"method\":\"notify_detach\",\"params\":{\"items\":[\"a\",7]}}", kParams},
        {"{\"method\":\"network_check\",\"params\":{\"iperf\":{\"host\":\"h\",\"port\":1}}}",
         kParams},
        {"{\"method\":\"sip_login\"}", "{}"},
        {"{\"method\":\"sip_queryClientID\",\"params\":null}", kParams},
        {"{\"method\":\"sip_queryClientID\",\"params\":{\"tel\":\"1\",\"serverIp\":\"s\","
         "\"serverPort\":5060,\"password\":\"p\"}}",
         "{}"},
        {"{\"method\":\"http_request\",\"params\":{\"url\":\"http://x/\"}}", kParams},
        {"{\"method\":\"http_request\",\"id\":null,\"params\":{\"url\":\"http://x/\"}}", kParams},
        {"{\"method\":\"wnd_getDesktopSize\"}", "{\"result\":{\"w\":0,\"h\":0}}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Reply(c.request), c.reply) << c.request;
}

TEST_F(Bridge, UnknownAndOverlongMethodsAreNotHandled) {
    EXPECT_EQ(Send("{\"method\":\"sys_nothing\"}"), std::nullopt);
    EXPECT_EQ(Send("{\"method\":\"wnd_min" + std::string(300, 'x') + "\"}"), std::nullopt);
    EXPECT_THAT(LogText(), HasSubstr("[error] : jsonrpc_send[unknown]sys_nothing\n"));
}

TEST_F(Bridge, EveryMethodOfTheTableAnswers) {
    size_t count = bridge::AppMethods().size() + bridge::MediaMethods().size();
    EXPECT_EQ(count, 74u);
    for (auto table : {bridge::AppMethods(), bridge::MediaMethods()}) {
        for (const bridge::MethodRow& row : table) {
            if (std::string(row.name) == "sys_quit") continue;
            for (const char* params :
                 {"", ",\"params\":null", ",\"params\":{}", ",\"params\":[1]"}) {
                std::string request =
                    std::string("{\"method\":\"") + row.name + "\"" + params + "}";
                EXPECT_TRUE(Send(request).has_value()) << request;
            }
        }
    }
}

TEST_F(Bridge, SettingsReadBackWhatWasWritten) {
    EXPECT_EQ(
        Reply("{\"method\":\"sys.db.write\",\"params\":{\"data\":{\"b\":\"x\",\"k\":{\"n\":[1,"
              "2]},\"\":1,\"q\":\"it's\"}}}"),
        "{}");
    EXPECT_EQ(
        Reply("{\"method\":\"sys.db.read\",\"params\":{\"keys\":[\"a\",5,\"b\",\"k\",\"q\"]}}"),
        "{\"result\":[null,null,\"x\",{\"n\":[1,2]},\"it's\"]}");
    EXPECT_EQ(Reply("{\"method\":\"sys_db_write\",\"params\":{\"data\":{\"k\":null}}}"), "{}");
    EXPECT_EQ(Reply("{\"method\":\"sys_db_read\",\"params\":{\"keys\":[\"k\"]}}"),
              "{\"result\":[null]}");
    // A named table is apart from the default one.
    Reply("{\"method\":\"sys_db_write\",\"params\":{\"tname\":\"t1\",\"data\":{\"b\":2}}}");
    EXPECT_EQ(Reply("{\"method\":\"sys_db_read\",\"params\":{\"tname\":\"t1\",\"keys\":[\"b\"]}}"),
              "{\"result\":[2]}");
    EXPECT_EQ(Reply("{\"method\":\"sys_db_read\",\"params\":{\"keys\":\"b\"}}"), "{\"result\":[]}");
    EXPECT_EQ(Reply("{\"method\":\"sys_db_read\"}"), "{\"result\":[]}");
}

TEST_F(Bridge, RectanglesCountUpAndEchoTheirParameters) {
    std::string first = Reply(
        "{\"method\":\"media_createRect\",\"params\":{\"x\":0.1,\"y\":0.1,\"w\":0.5,\"h\":0.5,"
        "\"z\":1}}");
    EXPECT_EQ(first, "{\"result\":{\"x\":0.1,\"y\":0.1,\"w\":0.5,\"h\":0.5,\"z\":1,\"id\":0}}");
    // A creation echoes every member sent; only an adjustment drops the "rect" that names it.
    EXPECT_EQ(Reply("{\"method\":\"media_createRectPx\",\"params\":{\"x\":1,\"y\":2,\"z\":0,"
                    "\"w\":3,\"h\":4,\"rect\":{\"id\":7}}}"),
              "{\"result\":{\"x\":1,\"y\":2,\"z\":0,\"w\":3,\"h\":4,\"rect\":{\"id\":7},"
              "\"id\":1}}");
    EXPECT_EQ(
        Reply("{\"method\":\"media_adjustRect\",\"params\":{\"rect\":{\"id\":1},\"x\":0,\"y\":0,"
              "\"w\":1,\"h\":1,\"z\":2}}"),
        "{\"result\":{\"x\":0,\"y\":0,\"w\":1,\"h\":1,\"z\":2,\"id\":1}}");
    EXPECT_EQ(Reply("{\"method\":\"media_playCamera\",\"params\":{\"rect\":{\"id\":0}}}"), "{}");
    Reply("{\"method\":\"media_clear\"}");
    EXPECT_THAT(
        Reply("{\"method\":\"media_createRect\",\"params\":{\"x\":0,\"y\":0,\"w\":0,\"h\":0,"
              "\"z\":0}}"),
        HasSubstr("\"id\":2}"));
}

TEST_F(Bridge, TheLogKeepsCookiesAndPasswordsOutAndSkipsSettingsTraffic) {
    Send("{\"method\":\"media_setCookie\",\"params\":\"c2VjcmV0LWtleQ==\"}");
    Send("{\"method\":\"media.resetCookie\",\"params\":{\"cookie\":\"c2VjcmV0LWtleQ==\"}}");
    Send(
        "{\"method\":\"sip_queryClientID\",\"params\":{\"email\":\"e\",\"serverIp\":\"s\","
        "\"serverPort\":1,\"Password\":\"hunter2\"}}");
    Send("{\"method\":\"sys.db.write\",\"params\":{\"data\":{\"secret-setting\":1}}}");
    Send("{\"method\":\"sys_db_write\",\"params\":{\"data\":{\"logged-setting\":1}}}");
    std::string log = LogText();
    EXPECT_THAT(log, Not(HasSubstr("c2VjcmV0LWtleQ")));
    EXPECT_THAT(log, Not(HasSubstr("hunter2")));
    EXPECT_THAT(log, HasSubstr("\"params\":\"***\""));
    EXPECT_THAT(log, Not(HasSubstr("secret-setting")));
    EXPECT_THAT(log, HasSubstr("jsonrpc_send[+]{\"method\":\"sys_db_write\""));
    EXPECT_THAT(log, HasSubstr("[info]  : jsonrpc_send[-]{}\n"));
}

TEST_F(Bridge, ArgumentsThatAreNoTextGetTheErrorReply) {
    platform::BridgeArgument none;
    platform::BridgeArgument number{platform::BridgeArgument::kOther, {}};
    EXPECT_EQ(handle_.Execute("jsonrpc_send", none), kNotJson);
    EXPECT_EQ(handle_.Execute("jsonrpc_send", number), kNotJson);
    EXPECT_EQ(handle_.Execute("norvi_log", number), std::nullopt);
    EXPECT_EQ(handle_.Execute("other", none), std::nullopt);
    handle_.Execute("norvi_log", {platform::BridgeArgument::kText, "from the page"});
    EXPECT_THAT(LogText(), HasSubstr("[js]    : from the page\n"));
}

TEST_F(Bridge, ArbitraryBytesNeverCrashIt) {
    std::mt19937 random(7);
    const std::string seeds[] = {
        "{\"method\":\"media_createRect\",\"params\":{\"x\":1e308}}",
        "{\"method\":\"sys_db_write\",\"params\":{\"data\":{\"k\":[[[]]]}}}",
        "{\"method\":\"wnd_resize\",\"params\":{\"w\":-1e99,\"h\":1e99}}"};
    for (int round = 0; round < 3000; ++round) {
        std::string text = seeds[round % 3];
        for (int edits = 0; edits < 4; ++edits) {
            size_t at = random() % (text.size() + 1);
            text.insert(text.begin() + at, char(random() % 256));
        }
        Send(text);
    }
    Send(std::string(1 << 24, '['));  // deep nesting: refused by the parser, not a stack overflow
    Send("{\"method\":\"" + std::string(1 << 20, 'a') + "\"}");
    SUCCEED();
}

TEST(EventScript, EventTextsStayInsideTheCall) {
    EXPECT_EQ(EventScript("{\"method\":\"e\",\"params\":{\"s\":\"\\\");alert(1);//\"}}"),
              "if(norviInfo.jsonrpc_event) norviInfo.jsonrpc_event({\"method\":\"e\",\"params\":{"
              "\"s\":\"\\\");alert(1);//\"}});");
    EXPECT_EQ(EventScript("{\"s\":\"a\xe2\x80\xa8z\"}"),
              "if(norviInfo.jsonrpc_event) norviInfo.jsonrpc_event({\"s\":\"a\\u2028z\"});");
    EXPECT_EQ(EventScript("1);alert(2"), "");
}

}  // namespace
}  // namespace quentava
