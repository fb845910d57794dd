// The capture module through its staged library, on FFmpeg inputs named in the environment (a
// test source stands in for the camera) and on a private X server for the screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/orchestrator/module_loader.h"
#include "common/atomic_file.h"
#include "media/camsrc/devices_file.h"
#include "tests/support/fd_tap.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unit_sink.h"
#include "tests/support/wakeups.h"
#include "tests/support/xvfb.h"

namespace quentava {
namespace {

using test::WaitUntil;
using ::testing::HasSubstr;

// A size and rate of the camera walk's list, which it opens at the tenth pair.
constexpr const char* kCameraSource = "lavfi:testsrc2=size=640x360:rate=30";
constexpr const char* kScreenSource = "lavfi:testsrc2=size=160x120:rate=10";

int CaptureThreads() {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "decoder") ++count;
    }
    return count;
}

class CamSrcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("QUENTAVA_CAMERA", kCameraSource, 1);
        setenv("QUENTAVA_SCREEN", kScreenSource, 1);
        api_ = table_.Get(MODULE_VIDEO_CAPTURE);
        ASSERT_NE(api_, nullptr);
    }
    void TearDown() override {
        for (void* session : sessions_)
            api_->bindCallback(session, this, nullptr, nullptr);
        api_->deleteSession(nullptr);
        api_->setNConfig(nullptr, "disabled", 0);
        EXPECT_TRUE(WaitUntil([] { return CaptureThreads() == 0; })) << "capture thread left";
        unsetenv("QUENTAVA_CAMERA");
        unsetenv("QUENTAVA_SCREEN");
    }

    void* Bound(test::UnitSink& sink, const char* type = "camera") {
        void* session = api_->createSession();
        EXPECT_EQ(api_->setSConfig(session, "cameraType", type), 0);
        EXPECT_EQ(api_->bindCallback(session, &sink, sink.fn(), &sink), 0);
        sessions_.push_back(session);
        return session;
    }
    void Unbind(void* session) {
        EXPECT_EQ(api_->bindCallback(session, this, nullptr, nullptr), 0);
    }
    // Unbinds every session and waits for the capture threads to end: the sinks are then idle.
    void StopAll() {
        for (void* session : sessions_)
            Unbind(session);
        EXPECT_TRUE(WaitUntil([] { return CaptureThreads() == 0; }));
        // Asking for the states takes each source's lock, which an ending thread takes last.
        api_->getSConfig(nullptr, "cameraInfo");
        api_->getSConfig(nullptr, "extraCameraInfo");
    }

    static ModuleTable table_;
    ModuleApi* api_ = nullptr;
    std::vector<void*> sessions_;
};

ModuleTable CamSrcTest::table_{QUENTAVA_STAGE_LIB};

TEST_F(CamSrcTest, OneThreadFeedsEveryBoundSessionOfItsKind) {
    EXPECT_STREQ(api_->getSConfig(nullptr, "cameraInfo"), "lost");
    EXPECT_STREQ(api_->getSConfig(nullptr, "extraCameraInfo"), "ready");

    test::UnitSink first, second, screen;
    auto started = std::chrono::steady_clock::now();
    Bound(first);
    ASSERT_TRUE(first.WaitFor(10));
    // A source that is not live is paced: ten pictures at 30 per second take a third of a second.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(250));
    EXPECT_STREQ(api_->getSConfig(nullptr, "cameraInfo"), "busy");

    Bound(second, "screen");  // not "desktop": a camera session
    Bound(screen, "Desktop");
    ASSERT_TRUE(second.WaitFor(3));
    ASSERT_TRUE(screen.WaitFor(3));
    EXPECT_STREQ(api_->getSConfig(nullptr, "extraCameraInfo"), "busy");
    EXPECT_EQ(CaptureThreads(), 2);  // the camera's and the screen's, both named "decoder"
    StopAll();
    // One thread and one device for both camera sessions: they are handed the same pictures.
    const uint8_t* shared = second.units().front().frame->data[0];
    bool seen = false;
    for (const auto& unit : first.units())
        seen = seen || (unit.frame && unit.frame->data[0] == shared);
    EXPECT_TRUE(seen);

    for (auto* sink : {&first, &second}) {
        const auto& unit = sink->units().front();
        EXPECT_EQ(unit.desc.raw.type, static_cast<uint32_t>(BUF_RAW_FRAME));
        EXPECT_STREQ(unit.desc.raw.source, "CAMERA");
        ASSERT_TRUE(unit.frame);
        EXPECT_EQ(unit.frame->width, 640);
        EXPECT_EQ(unit.extra, sink);  // the downstream parameter of the bind
    }
    EXPECT_STREQ(screen.units().front().desc.raw.source, "DESKTOP");
    EXPECT_EQ(screen.units().front().frame->width, 160);
}

TEST_F(CamSrcTest, ThreadEndsWithTheLastBoundSessionAndABindRestartsIt) {
    test::UnitSink sink;
    sink.KeepPictures(false);
    for (int round = 0; round < 20; ++round) {
        size_t before = sink.size();
        void* session = Bound(sink);
        // Whether or not the thread was still ending, the new session gets pictures.
        ASSERT_TRUE(sink.WaitFor(before + 2)) << "round " << round;
        Unbind(session);
        api_->deleteSession(session);
        sessions_.pop_back();
    }
    EXPECT_TRUE(WaitUntil([] { return CaptureThreads() == 0; }));
    EXPECT_STREQ(api_->getSConfig(nullptr, "cameraInfo"), "lost");
}

TEST_F(CamSrcTest, DisabledPausesWithAnEndOfStreamAndResumes) {
    test::UnitSink sink;
    sink.KeepPictures(false);
    Bound(sink);
    ASSERT_TRUE(sink.WaitFor(3));
    ASSERT_EQ(api_->setNConfig(nullptr, "disabled", 1), 0);
    EXPECT_EQ(api_->getNConfig(nullptr, "disabled"), 1);
    auto endOfStream = [&] {
        return sink.Any([](const auto& unit) { return unit.desc.raw.frame == nullptr; });
    };
    ASSERT_TRUE(WaitUntil(endOfStream));
    size_t paused = sink.size();
    // Paused, the thread sleeps until the switch changes, where one that polls it wakes 50 times
    // a second.
    EXPECT_LE(test::WakeupsDuring("decoder", std::chrono::milliseconds(500)), 2);
    EXPECT_EQ(sink.size(), paused);
    ASSERT_EQ(api_->setNConfig(nullptr, "disabled", 0), 0);
    EXPECT_TRUE(sink.WaitFor(paused + 3));
    StopAll();
}

TEST_F(CamSrcTest, AMissingCameraIsReportedAndRetriedEveryThreeSeconds) {
    setenv("QUENTAVA_CAMERA", "video4linux2:/dev/no-such-camera", 1);
    test::UnitSink sink;
    const std::string first = "cannot open camera(0), with format(1280x720, 30)\n";
    const std::string last = "cannot open camera(0), with format(1280x720, 5)\n";
    std::chrono::steady_clock::duration retry{};
    std::string errors;
    {
        test::FdTap out(1), err(2);
        Bound(sink);
        ASSERT_TRUE(err.WaitFor(last));
        auto roundEnded = std::chrono::steady_clock::now();
        ASSERT_TRUE(err.WaitFor(first, 2, std::chrono::seconds(10)));
        retry = std::chrono::steady_clock::now() - roundEnded;
        EXPECT_TRUE(out.WaitFor("camera=0, number=0\n", 2));
        Unbind(sessions_.back());
        EXPECT_TRUE(WaitUntil([] { return CaptureThreads() == 0; }));
        errors = err.text();
    }
    // All 33 pairs in one round, in order, then a pause of the retry interval.
    EXPECT_GE(retry, std::chrono::milliseconds(2900));
    size_t at = errors.find(first);
    for (const char* pair :
         {"(1280x720, 25)", "(960*540, 30)", "(854*480, 30)", "(320*180, 15)", "(1280x720, 5)"}) {
        size_t next = errors.find(std::string("cannot open camera(0), with format") + pair, at);
        EXPECT_NE(next, std::string::npos) << pair;
        at = next;
    }
    EXPECT_EQ(sink.size(), 0U);
}

// A fake camera with one mode of its own: a stream file that gives its size and rate whatever is
// asked for, and reports them in its stream as a video4linux2 driver does after substituting.
std::string FakeCamera(const test::TempDir& folder, int width, int height, const char* rate) {
    auto path = folder / (std::to_string(width) + "x" + std::to_string(height) + ".y4m");
    std::ofstream file(path, std::ios::binary);
    file << "YUV4MPEG2 W" << width << " H" << height << " F" << rate << " Ip A1:1 C420jpeg\n";
    const std::string picture(static_cast<size_t>(width * height * 3 / 2), '\x80');
    for (int i = 0; i < 4; ++i)
        file << "FRAME\n" << picture;
    return "yuv4mpegpipe:" + path.string();
}

// The walk refuses each pair the camera does not give and settles on the first one it does.
TEST_F(CamSrcTest, TheWalkRefusesEveryModeTheCameraSubstitutes) {
    struct Case {
        int width, height;
        const char* rate;
        int refused;          // pairs refused before the one that opens
        const char* settles;  // the pair that opens; null: none does
    };
    const Case cases[] = {
        // Its size at other rates is refused as well as its rate at other sizes.
        {640, 360, "25:1", 10, "(640*360, 25)"},
        {1280, 720, "30000:1001", 0, "(1280x720, 30)"},  // 29.97 is the mode of 30
        {1280, 720, "5:1", 32, "(1280x720, 5)"},
        {320, 240, "30:1", 33, nullptr},
    };
    test::TempDir folder;
    const std::string refusal = "cannot open camera(0), with format";
    for (const Case& c : cases) {
        std::string camera = FakeCamera(folder, c.width, c.height, c.rate);
        SCOPED_TRACE(camera);
        setenv("QUENTAVA_CAMERA", camera.c_str(), 1);
        test::UnitSink sink;
        std::string errors;
        {
            test::FdTap err(2);
            Bound(sink);
            if (c.settles != nullptr) {
                ASSERT_TRUE(sink.WaitFor(1));
            } else {
                ASSERT_TRUE(err.WaitFor(refusal + "(1280x720, 5)\n"));
            }
            StopAll();
            errors = err.text();
        }
        int refused = 0;
        for (size_t at = errors.find(refusal); at != std::string::npos;
             at = errors.find(refusal, at + 1)) {
            ++refused;
        }
        EXPECT_EQ(refused, c.refused) << errors;
        if (c.settles == nullptr) {
            EXPECT_EQ(sink.size(), 0U);
            continue;
        }
        EXPECT_EQ(errors.find(refusal + c.settles), std::string::npos);
        ASSERT_TRUE(sink.units().front().frame);
        EXPECT_EQ(sink.units().front().frame->width, c.width);
        EXPECT_EQ(sink.units().front().frame->height, c.height);
    }
}

TEST_F(CamSrcTest, KeysOfAPlatformWithoutACameraList) {
    EXPECT_STREQ(api_->getJConfig(nullptr, "cameraList", nullptr), "[]");
    EXPECT_STREQ(api_->getJConfig(nullptr, "cameraMediaList", R"({"id":"x"})"), "[]");
    EXPECT_EQ(api_->getJConfig(nullptr, "cameraMediaList", nullptr), nullptr);
    EXPECT_EQ(api_->getJConfig(nullptr, "extraCamera", nullptr), nullptr);
    std::string camera = api_->getJConfig(nullptr, "camera", nullptr);
    EXPECT_THAT(camera, HasSubstr(R"("type":"USB","enable":true,"status":"online")"));

    void* session = api_->createSession();
    EXPECT_EQ(api_->getJConfig(session, "cameraList", nullptr), nullptr);
    EXPECT_EQ(api_->setJConfig(session, "camera", R"({"cameraId":"x","isSave":true})"), 0);
    EXPECT_EQ(api_->setJConfig(nullptr, "camera", R"({"cameraId":"x","isSave":true})"), 0);
    EXPECT_EQ(api_->setSConfig(session, "cameraType", nullptr), -1);
    EXPECT_EQ(api_->setSConfig(nullptr, "cameraType", "desktop"), -1);
    EXPECT_EQ(api_->setNConfig(nullptr, "autoDetect", 0), 0);
    EXPECT_EQ(api_->setNConfig(nullptr, "autoDetect", 1), 0);
    EXPECT_EQ(api_->bindCallback(session, nullptr, nullptr, nullptr), -1);
}

TEST(CamSrcScreen, GrabsTheScreenOfTheDisplay) {
    test::Xvfb server(320, 200);
    ASSERT_TRUE(server.running());
    ASSERT_TRUE(server.Fill(0, 0, 160, 200, 0xFF0000));
    ASSERT_TRUE(server.Fill(160, 0, 160, 200, 0x0000FF));
    unsetenv("QUENTAVA_SCREEN");
    std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    setenv("DISPLAY", server.display().c_str(), 1);

    ModuleTable table(QUENTAVA_STAGE_LIB);
    ModuleApi* api = table.Get(MODULE_VIDEO_CAPTURE);
    ASSERT_NE(api, nullptr);
    test::UnitSink sink;
    void* session = api->createSession();
    api->setSConfig(session, "cameraType", "desktop");
    ASSERT_EQ(api->bindCallback(session, &sink, sink.fn(), nullptr), 0);
    ASSERT_TRUE(sink.WaitFor(2));
    api->bindCallback(session, &sink, nullptr, nullptr);
    api->deleteSession(session);
    EXPECT_TRUE(WaitUntil([] { return CaptureThreads() == 0; }));
    if (display.empty()) {
        unsetenv("DISPLAY");
    } else {
        setenv("DISPLAY", display.c_str(), 1);
    }

    const AVFrame& picture = *sink.units().back().frame;
    EXPECT_STREQ(sink.units().back().desc.raw.source, "DESKTOP");
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 200);
    ASSERT_EQ(picture.format, AV_PIX_FMT_BGR0);
    const uint8_t* left = picture.data[0] + 100 * picture.linesize[0] + 4 * 40;
    const uint8_t* right = picture.data[0] + 100 * picture.linesize[0] + 4 * 280;
    EXPECT_EQ(std::vector<uint8_t>(left, left + 3), (std::vector<uint8_t>{0, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(right, right + 3), (std::vector<uint8_t>{255, 0, 0}));
}

TEST(CamSrcExit, ExitWhileCapturingIsClean) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("QUENTAVA_CAMERA", kCameraSource, 1);
            ModuleTable table(QUENTAVA_STAGE_LIB);
            ModuleApi* api = table.Get(MODULE_VIDEO_CAPTURE);
            test::UnitSink sink;
            sink.KeepPictures(false);
            void* session = api->createSession();
            api->bindCallback(session, &sink, sink.fn(), nullptr);
            if (!sink.WaitFor(3)) std::exit(3);
            std::exit(0);  // the capture thread is running
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CameraChoiceFile, RewriteKeepsEveryOtherMemberAtAnySize) {
    test::TempDir folder;
    auto file = folder / "devices.json";
    std::string large(20000, 'x');
    ASSERT_TRUE(ReplaceFile(file, R"({"mic":{"id":"m1","name":"Mic"},"note":")" + large +
                                      R"(","camera":{"name":"old"}})"));
    ASSERT_TRUE(camsrc::SaveCameraChoice(file, {"cam-1", "Cam One"}));
    std::string text = *ReadWholeFile(file);
    EXPECT_THAT(text, HasSubstr(R"("mic":{"id":"m1","name":"Mic"})"));
    EXPECT_THAT(text, HasSubstr(large));
    EXPECT_THAT(text, HasSubstr(R"("camera":{"id":"cam-1","name":"Cam One"})"));  // completed

    ASSERT_TRUE(camsrc::SaveCameraChoice(file, {"cam-2", "Cam Two"}));  // replaced
    std::optional<camsrc::CameraChoice> read = camsrc::ReadCameraChoice(file);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, "cam-2");
    EXPECT_EQ(read->name, "Cam Two");
    EXPECT_THAT(*ReadWholeFile(file), HasSubstr(large));

    auto fresh = folder / "new.json";
    ASSERT_TRUE(camsrc::SaveCameraChoice(fresh, {"a", "b"}));
    EXPECT_EQ(*ReadWholeFile(fresh), R"({"camera":{"id":"a","name":"b"}})");
    // Nothing of the rewrite is left beside the files.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              2);
    EXPECT_FALSE(camsrc::ReadCameraChoice(folder / "missing.json"));
}

}  // namespace
}  // namespace quentava
