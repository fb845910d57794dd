// The media orchestrator against recorder modules: which sessions it makes, which keys it sets, and
// in which order it binds and tears down.
#include "app/orchestrator/media.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/support/capture_output.h"
#include "tests/support/recorded_modules.h"

namespace quentava {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs a Media on recorder modules and a host with fixed answers: a window of 1000 by 662 and the
// renderer 1234. A test acts through media_ and compares the calls recorded since the last Take.
// In a record, "camsrc#1" is the first session of that module, and a name without a number is a
// call on the module as a whole.
class Orchestrator : public ::testing::Test {
  protected:
    // The module types in `missing` behave as libraries that cannot be loaded.
    explicit Orchestrator(std::set<ModuleType> missing = {}) : modules_(std::move(missing)) {}

    // One test calls this a second time to put a new Media in place of the old one.
    void SetUp() override {
        MediaHost host;
        host.window_size = [] { return std::pair{1000, 662}; };
        host.renderer = [] { return 1234L; };
        // Events may also come from the notifier's thread, hence the lock around the list.
        host.emit = [this](const cJSON& event) {
            std::lock_guard guard(events_lock_);
            events_.push_back(PrintJson(event));
        };
        host.has_page = [] { return true; };
        host.executable = "/opt/quentava/bin/Quentava";
        media_ = std::make_unique<Media>(modules_.calls(), std::move(host));
        // Drops what building the Media recorded, so that each test starts from an empty record.
        modules_.Take();
    }

    // Takes the events out under the lock, so the next call returns only newer ones.
    std::vector<std::string> Events() {
        std::lock_guard guard(events_lock_);
        return std::exchange(events_, {});
    }

    // Declared before media_ and so destroyed after it: the calls Media makes while it is torn
    // down still find their recorders.
    test::RecordedModules modules_;
    std::unique_ptr<Media> media_;
    std::mutex events_lock_;
    std::vector<std::string> events_;
};

// Ids are not reused after Clear, so an old id cannot come to mean a new rectangle. The argument
// order differs between the two calls: CreateRect takes z first, CreateRectPx takes it after x and
// y. Pixels are divided by the window size, so 250 / 1000 is 0.25 and 331 / 662 is 0.5.
TEST_F(Orchestrator, RectIdsCountUpAcrossClears) {
    EXPECT_EQ(media_->CreateRect(1, 0.1, 0.1, 0.5, 0.5).id, 0);
    EXPECT_EQ(media_->CreateRect(1, 0.1, 0.1, 0.5, 0.5).id, 1);
    media_->Clear();
    const RenderRect& pixels = media_->CreateRectPx(250, 331, 2, 500, 331);
    EXPECT_EQ(pixels.id, 2);
    EXPECT_DOUBLE_EQ(pixels.x, 0.25);
    EXPECT_DOUBLE_EQ(pixels.y, 0.5);
    EXPECT_DOUBLE_EQ(pixels.w, 0.5);
    EXPECT_DOUBLE_EQ(pixels.h, 0.5);
    // An unknown id is answered with null or -1 and creates nothing.
    EXPECT_EQ(media_->AdjustRect(99, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(media_->PlayCamera(99), -1);
    EXPECT_EQ(media_->PlayVideo(99, 7), -1);
}

// The second PlayCamera must leave no trace in the record. Remote video first takes the whole
// preview down, its compositor included, and then builds a chain of its own with a second
// compositor.
TEST_F(Orchestrator, APreviewIsBuiltOnceAndGivesWayToRemoteVideo) {
    int id = media_->CreateRect(1, 0.5, 0.5, 0.5, 0.5).id;
    media_->PlayCamera(id);
    media_->PlayCamera(id);
    EXPECT_THAT(
        modules_.Take(),
        ElementsAre("camsrc#1 create", "camsrc setN autoDetect=1", "compositor#1 create",
                    "compositor#1 setJ "
                    "canvas={\"x\":0.5,\"y\":0.5,\"z\":1,\"w\":0.5,\"h\":0.5,\"render\":1234}",
                    "camsrc#1 bind compositor#1"));

    // The bindings are made from the screen back to the transport, so by the time wirelink can
    // deliver data, every stage after it is already joined.
    media_->PlayVideo(id, 7);
    media_->PlayVideo(id, 9);  // keeps mid 7
    EXPECT_THAT(
        modules_.Take(),
        ElementsAre("camsrc#1 unbind compositor#1", "camsrc#1 delete", "compositor#1 delete",
                    "wirelink#1 create", "frametag#1 create", "pictureunpack#1 create",
                    "compositor#2 create",
                    "compositor#2 setJ "
                    "canvas={\"x\":0.5,\"y\":0.5,\"z\":1,\"w\":0.5,\"h\":0.5,\"render\":1234}",
                    "wirelink#1 setN ssrc=7", "pictureunpack#1 bind compositor#2",
                    "frametag#1 bind pictureunpack#1", "wirelink#1 bind frametag#1"));

    media_->AdjustRect(id, 1, 0.5, 0.5, 0.5, 0.5);  // unchanged: no canvas
    EXPECT_THAT(modules_.Take(), IsEmpty());
    // Teardown runs the other way, from the transport to the screen. Each stage is unbound before
    // it is deleted and goes before the stage it feeds, so none is left pointing at a deleted
    // session.
    media_->DestroyRect(id);
    EXPECT_THAT(modules_.Take(),
                ElementsAre("wirelink#1 unbind frametag#1", "wirelink#1 delete",
                            "frametag#1 unbind pictureunpack#1", "frametag#1 delete",
                            "pictureunpack#1 unbind compositor#2", "pictureunpack#1 delete",
                            "compositor#2 delete"));
}

// With an empty rectangle the preview is still built, but its canvas is held back. The first real
// size sends it: 500 of 1000 and 331 of 662 pixels give 0.5 each.
TEST_F(Orchestrator, AnEmptyPreviewRectangleSendsNoCanvasUntilItChanges) {
    int id = media_->CreateRect(0, 0, 0, 0, 0).id;
    media_->PlayCamera(id);
    EXPECT_THAT(modules_.Take(), Not(Contains(HasSubstr("canvas"))));
    media_->AdjustRectPx(id, 0, 0, 0, 500, 331);
    EXPECT_THAT(
        modules_.Take(),
        ElementsAre("compositor#1 setJ "
                    "canvas={\"x\":0,\"y\":0,\"z\":0,\"w\":0.5,\"h\":0.5,\"render\":1234}"));
}

// One row of the encoder table: how the stream is started and which keys must follow.
struct UpVideoCase {
    const char* name;
    bool extra;
    int fps;       // for the extra source; -1 when not given
    int interval;  // -1 when not given
    // The calls expected between the creation of the sessions and their binding, in order.
    std::vector<std::string> keys;
};

// googletest finds this by argument lookup and prints the case's name in a failure instead of the
// bytes of the struct.
void PrintTo(const UpVideoCase& c, std::ostream* out) {
    *out << c.name;
}

class UpVideoKeys : public Orchestrator, public ::testing::WithParamInterface<UpVideoCase> {};

// The key frame distance is the frame rate times the interval in seconds: 30 * 2 = 60. An interval
// of 0 gives 65535 instead, and one that is not given goes through the product as -1, which makes
// -30. The extra source is held to 30 frames, so 60 asked with interval 1 gives 30, and it runs at
// 10 when no rate is given.
TEST_P(UpVideoKeys, TheEncoderGetsItsRateFrameRateAndKeyFrameDistance) {
    const UpVideoCase& c = GetParam();
    // Only the extra source takes a frame rate; the camera's is fixed at 30.
    if (c.extra) {
        media_->UpExtraVideo(5, 800, c.fps, c.interval);
    } else {
        media_->UpVideo(5, 800, c.interval);
    }
    std::vector<std::string> expected{"camsrc#1 create", "picturepack#1 create",
                                      "frametag#1 create", "wirelink#1 create"};
    // The order is part of the check: all four sessions exist before any key is set, and every key
    // is set before the first binding lets data through.
    expected.insert(expected.end(), c.keys.begin(), c.keys.end());
    expected.insert(expected.end(), {"frametag#1 bind wirelink#1", "picturepack#1 bind frametag#1",
                                     "camsrc#1 bind picturepack#1"});
    EXPECT_EQ(modules_.Take(), expected);
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, UpVideoKeys,
    ::testing::Values(UpVideoCase{"camera",
                                  false,
                                  -1,
                                  2,
                                  {"camsrc#1 setS cameraType=", "wirelink#1 setN ssrc=5",
                                   "picturepack#1 setN bitrate=800", "picturepack#1 setN fps=30",
                                   "picturepack#1 setN gop=60"}},
                      UpVideoCase{"noInterval",
                                  false,
                                  -1,
                                  -1,
                                  {"camsrc#1 setS cameraType=", "wirelink#1 setN ssrc=5",
                                   "picturepack#1 setN bitrate=800", "picturepack#1 setN fps=30",
                                   "picturepack#1 setN gop=-30"}},
                      UpVideoCase{"zeroInterval",
                                  false,
                                  -1,
                                  0,
                                  {"camsrc#1 setS cameraType=", "wirelink#1 setN ssrc=5",
                                   "picturepack#1 setN bitrate=800", "picturepack#1 setN fps=30",
                                   "picturepack#1 setN gop=65535"}},
                      UpVideoCase{"desktopCapped",
                                  true,
                                  60,
                                  1,
                                  {"camsrc#1 setS cameraType=desktop", "wirelink#1 setN ssrc=5",
                                   "picturepack#1 setN bitrate=800", "picturepack#1 setN fps=30",
                                   "picturepack#1 setN gop=30"}},
                      UpVideoCase{"desktopDefault",
                                  true,
                                  -1,
                                  0,
                                  {"camsrc#1 setS cameraType=desktop", "wirelink#1 setN ssrc=5",
                                   "picturepack#1 setN bitrate=800", "picturepack#1 setN fps=10",
                                   "picturepack#1 setN gop=65535"}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A stream is known by its mid: here number 1 of each module belongs to mid 5 and number 2 to mid
// 6.
TEST_F(Orchestrator, UpVideoChangesOnlyWhatChangedAndStopsOneOrAll) {
    media_->UpVideo(5, 800, 2);
    media_->UpVideo(6, 800, 2);
    modules_.Take();
    // A repeated call compares with the running stream, so only the new bitrate is sent and
    // nothing is rebuilt.
    media_->UpVideo(5, 1000, 2);
    EXPECT_THAT(modules_.Take(), ElementsAre("picturepack#1 setN bitrate=1000"));
    // A bitrate of 0 stops this one stream; mid 6 keeps running.
    media_->UpVideo(5, 0, 2);
    EXPECT_THAT(modules_.Take(), ElementsAre("camsrc#1 unbind picturepack#1", "camsrc#1 delete",
                                             "picturepack#1 unbind frametag#1",
                                             "picturepack#1 delete", "frametag#1 unbind wirelink#1",
                                             "frametag#1 delete", "wirelink#1 delete"));
    media_->UpVideo(0, 300, 2);  // mid 0 with a bitrate does nothing
    EXPECT_THAT(modules_.Take(), IsEmpty());
    // Mid 0 together with bitrate 0 stops every stream, here the remaining one of mid 6.
    media_->UpVideo(0, 0, 2);
    EXPECT_THAT(modules_.Take(), Contains("camsrc#2 delete"));
}

// The bitrate goes to the microphone module as a whole, before any session exists. The second call
// for the same mid records nothing. The received stream gets wirelink#2 because sessions are
// numbered per module, not per direction.
TEST_F(Orchestrator, UpAudioBuildsOneChainAndSetsTheModuleWideBitrate) {
    media_->UpAudio(10, true);
    media_->UpAudio(10, true);
    EXPECT_THAT(modules_.Take(),
                ElementsAre("micsrc setN bitrate=24", "wirelink#1 create", "micsrc#1 create",
                            "soundpack#1 create", "wirelink#1 setN ssrc=10",
                            "micsrc#1 setS upAudioType=", "soundpack#1 bind wirelink#1",
                            "micsrc#1 bind soundpack#1"));
    media_->PlayAudio(0, true);  // does nothing
    media_->PlayAudio(20, true);
    EXPECT_THAT(modules_.Take(),
                ElementsAre("wirelink#2 create", "soundunpack#1 create", "spkout#1 create",
                            "wirelink#2 setN ssrc=20", "soundunpack#1 bind spkout#1",
                            "wirelink#2 bind soundunpack#1"));
    // Clear ends the sent and the received chain alike.
    media_->Clear();
    EXPECT_THAT(modules_.Take(), AllOf(Contains("spkout#1 delete"), Contains("micsrc#1 delete")));
}

// The same fixture with the transport library missing.
class OrchestratorWithoutTransport : public Orchestrator {
  protected:
    OrchestratorWithoutTransport() : Orchestrator({MODULE_TRANSPORT}) {}
};

// The chain is built as far as it goes: microphone and encoder are still created and bound to each
// other, while the ssrc key and the binding to wirelink drop out.
TEST_F(OrchestratorWithoutTransport, UpAudioBuildsWhatExistsAndReportsTheMissingModule) {
    std::string printed = test::CaptureStdout([&] { media_->UpAudio(10, true); });
    EXPECT_THAT(printed, HasSubstr("dllname="));
    EXPECT_THAT(printed, HasSubstr("libwirelink.so\n"));
    EXPECT_THAT(modules_.Take(),
                ElementsAre("micsrc setN bitrate=24", "micsrc#1 create", "soundpack#1 create",
                            "micsrc#1 setS upAudioType=", "micsrc#1 bind soundpack#1"));
}

// The dump paths are relative to the working directory, so the test moves into a temporary one.
// The sessions are made in a fixed order, which gives the sent video wirelink#1, the sent audio
// wirelink#2 and the received video wirelink#3; the request for a key frame must go to the last of
// these.
TEST_F(Orchestrator, DumpsOpenAndCloseForEveryStream) {
    test::TempDir work;
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    media_->UpVideo(3, 800, 2);
    media_->UpAudio(3, true);
    int id = media_->CreateRect(0, 0, 0, 1, 1).id;
    media_->PlayVideo(id, 9);
    modules_.Take();

    media_->OpenDumps();
    auto opened = modules_.Take(true);
    media_->CloseDumps();
    auto closed = modules_.Take();
    // Restored before the checks: a failing ASSERT returns from the test at once and would leave
    // the process in a directory that is about to be deleted.
    std::filesystem::current_path(previous);

    // Exactly one folder may be made for all the streams, and the paths below are built from its
    // name.
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(work / "Debug"), {}), 1);
    std::string folder = std::filesystem::directory_iterator(work / "Debug")->path().filename();
    EXPECT_THAT(folder, ::testing::MatchesRegex("av_20[0-9]{6}"));
    std::string dated = "Debug/" + folder;
    // Key frames are forced on the sent video and requested for the received one. While the dumps
    // are open the microphone runs at bitrate 64 with an echo delay of 4000; closing puts back 24
    // and 0. Contains is used because the order of these calls is not part of the check.
    EXPECT_THAT(opened,
                AllOf(Contains("picturepack#1 setN forceIFrame=1"),
                      Contains("picturepack#1 setS saveStream=" + dated + "/up_3.video"),
                      Contains("wirelink#3 getN requestIFrame="),
                      Contains("pictureunpack#1 setS saveStream=" + dated + "/down_9.video"),
                      Contains("soundpack#1 setS saveStream=" + dated + "/up_3.audio"),
                      Contains("micsrc setN bitrate=64"), Contains("micsrc setN aecDelay=4000")));
    EXPECT_THAT(closed,
                AllOf(Contains("picturepack#1 setS saveStream="),
                      Contains("pictureunpack#1 setS saveStream="),
                      Contains("micsrc setN bitrate=24"), Contains("micsrc setN aecDelay=0")));
}

// The entry point is static and has to find the running Media by itself. A stream switch always
// carries nid, name and type, blank when the transport left them out. A bandwidth event is passed
// on even when its text is not JSON, only without params. An unknown event and a null name raise
// nothing.
TEST_F(Orchestrator, TransportEventsReachThePage) {
    Media::OnTransportEvent("NMR_Event_EMidSwitchTo", "{\"mid\":7,\"nid\":\"a\"}");
    Media::OnTransportEvent("NMR_Event_NetBandwidth", "not json");
    Media::OnTransportEvent("NMR_Event_Other", "{}");
    Media::OnTransportEvent(nullptr, "{}");
    EXPECT_THAT(
        Events(),
        ElementsAre("{\"method\":\"notify.media.streamContentChange\",\"params\":{\"mid\":7,"
                    "\"nid\":\"a\",\"name\":\"\",\"type\":\"\"}}",
                    "{\"method\":\"notify.media.netBandwidthChange\"}"));
}

TEST_F(Orchestrator, AContentSubscriptionRaisesTheLastStreamSwitchOfTheCurrentCallOnly) {
    // The first Events call throws away the notification that the switch itself raised, so what is
    // returned comes from the subscription alone. Detaching makes the next call a new
    // subscription.
    auto subscribe = [&] {
        Events();
        media_->Attach("notify.media.streamContentChange", true, false, 1000);
        media_->Detach("notify.media.streamContentChange");
        return Events();
    };
    Media::OnTransportEvent("NMR_Event_EMidSwitchTo", "{\"mid\":8,\"name\":\"screen\"}");
    EXPECT_THAT(
        subscribe(),
        ElementsAre("{\"method\":\"notify.media.streamContentChange\",\"params\":{\"mid\":8,"
                    "\"nid\":\"\",\"name\":\"screen\",\"type\":\"\"}}"));

    // The switch belongs to its call: ending the call or replacing its cookie forgets it.
    for (auto end : std::vector<std::function<void()>>{[&] { media_->Clear(); },
                                                       [&] { media_->SetCookie("c2"); },
                                                       [&] { media_->ResetCookie("c3"); }}) {
        // A fresh switch is stored in each round, so every way of ending the call has something to
        // forget.
        Media::OnTransportEvent("NMR_Event_EMidSwitchTo", "{\"mid\":8}");
        end();
        EXPECT_THAT(subscribe(), IsEmpty());
    }

    // Nor is it the process's: a new orchestrator starts without one.
    Media::OnTransportEvent("NMR_Event_EMidSwitchTo", "{\"mid\":9}");
    // The old object has to go first: SetUp would otherwise build the new Media while the old one
    // still exists.
    media_.reset();
    SetUp();
    EXPECT_THAT(subscribe(), IsEmpty());
}

// The transport's answer supplies bitrate and format; the mid, the direction and the split into
// video and audio are added from the chains. Subscribing to an unknown name adds no event.
TEST_F(Orchestrator, AStatusSubscriptionReportsEveryStreamAtOnce) {
    modules_.Answer(MODULE_TRANSPORT, "streamStatus", "{\"bitrate\":512,\"format\":\"h264\"}");
    media_->UpVideo(11, 800, 2);
    media_->PlayAudio(20, true);
    media_->Attach("notify.media.streamStatus", true, false, 1000);
    media_->Attach("notify.media.unknown", true, true, 1000);
    media_->Detach("notify.media.streamStatus");
    EXPECT_THAT(Events(),
                ElementsAre("{\"method\":\"notify.media.streamStatus\",\"params\":{\"video\":[{"
                            "\"bitrate\":512,\"format\":\"h264\",\"mid\":11,\"direction\":\"up\"}],"
                            "\"audio\":[{\"bitrate\":512,\"format\":\"h264\",\"mid\":20,"
                            "\"direction\":\"down\"}]}}"));
}

// The interval is cut to whole seconds and a pass is due when it is a multiple of that: 2500 ms
// becomes 2, so passes 0, 2, 4 and 6. Below one second the result would be 0, and then every pass
// is due.
TEST(Notifier, IntervalsCountInWholeSeconds) {
    struct Case {
        int interval;
        std::vector<long> due;
    };
    for (const Case& c :
         {Case{3000, {0, 3, 6}}, Case{2500, {0, 2, 4, 6}}, Case{999, {0, 1, 2, 3, 4, 5, 6}}}) {
        std::vector<long> due;
        for (long pass = 0; pass <= 6; ++pass) {
            if (Notifier::Due(c.interval, pass)) due.push_back(pass);
        }
        EXPECT_EQ(due, c.due) << c.interval;
    }
}

// Every session a chain creates, also while moving a rectangle or opening the dumps, is made under
// the stream lock that the "notify" thread reads the chains under. Here the transport is missing,
// so each of those calls tries again to create its session; the thread sanitizer sees any that does
// so outside the lock.
TEST(OrchestratorLocks, ChainsChangeUnderTheLockTheStatusReportsRead) {
    // With the transport missing a chain is never complete, which is what makes each later call
    // try to create a session.
    test::RecordedModules modules({MODULE_TRANSPORT});
    std::atomic<int> reports{0};
    MediaHost host;
    host.window_size = [] { return std::pair{1000, 662}; };
    host.renderer = [] { return 1234L; };
    // Counted without ordering, so that waiting for a report orders nothing between the threads.
    host.emit = [&](const cJSON&) { reports.fetch_add(1, std::memory_order_relaxed); };
    host.has_page = [] { return true; };
    test::TempDir work;
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    {
        // Lives in an inner block so that it is destroyed before the working directory is put
        // back, and before the counter and the recorders its thread may still use.
        Media media(modules.calls(), std::move(host));
        // One rectangle is given in fractions and one in pixels, so that both ways of moving a
        // rectangle are run below.
        int id = media.CreateRect(0, 0, 0, 1, 1).id;
        int pixels = media.CreateRectPx(0, 0, 0, 100, 100).id;
        // Each failed load prints a message; capturing keeps them out of the test's output.
        test::CaptureStdout([&] {
            media.PlayVideo(id, 9);
            media.PlayVideo(pixels, 10);
        });
        media.Attach("notify.media.streamStatus", false, true, 0);
        // Spins until more than `seen` reports have been counted.
        auto reports_after = [&](int seen) {
            while (reports.load(std::memory_order_relaxed) < seen + 1)
                std::this_thread::yield();
        };
        // The notifying thread must already be reading the chains when the changes below begin, or
        // the two would not overlap.
        reports_after(0);
        test::CaptureStdout([&] {
            media.AdjustRect(id, 1, 0.5, 0.5, 0.5, 0.5);
            media.AdjustRectPx(pixels, 10, 10, 1, 50, 50);
            media.OpenDumps();
            media.CloseDumps();
        });
        // Waits for one more report after the changes before the subscription ends.
        reports_after(reports.load(std::memory_order_relaxed));
        media.Detach("notify.media.streamStatus");
    }
    std::filesystem::current_path(previous);
}

// Six requests leave four records: a volume for the camera is ignored, and so is the camera choice
// whose last flag is false. The sound's path is worked out from the executable, from
// /opt/quentava/bin over to /opt/quentava/share/quentava. A null file name closes playback with
// open 0.
TEST_F(Orchestrator, DeviceRequestsBecomeModuleWideKeys) {
    media_->SetDeviceVolume(kMicrophone, 50);
    media_->SetDeviceVolume(kCamera, 50);
    media_->SetCurrentDevice(kCamera, "cam", true, true);
    media_->SetCurrentDevice(kCamera, "cam", true, false);
    media_->PlayDeviceFile(kSpeaker, "./ring.wav", true);
    media_->PlayDeviceFile(kSpeaker, nullptr, true);
    EXPECT_THAT(modules_.Take(),
                ElementsAre("micsrc setN volume=50",
                            "camsrc setJ camera={\"cameraId\":\"cam\",\"isSave\":true}",
                            "spkout setJ playFile={\"filename\":\"/opt/quentava/share/quentava/"
                            "ring.wav\",\"loop\":1,\"open\":1}",
                            "spkout setJ playFile={\"filename\":\"\",\"loop\":1,\"open\":0}"));

    // Switching loopback off with none running still makes a microphone session, unbinds it and
    // deletes it.
    media_->SetDeviceLoopback(kMicrophone, false);
    EXPECT_THAT(modules_.Take(), ElementsAre("micsrc#1 create", "spkout setN disabled=0",
                                             "micsrc#1 unbind none", "micsrc#1 delete"));
    // The microphone is number 2 because the first was deleted just above, while the speaker gets
    // its first session only now. The binding comes last, once both ends exist.
    media_->SetDeviceLoopback(kMicrophone, true);
    EXPECT_THAT(modules_.Take(), ElementsAre("micsrc#2 create", "spkout#1 create",
                                             "spkout setN disabled=1", "micsrc#2 bind spkout#1"));
}

// The page names a sound file; only files inside the sound folder are ever handed to the speaker.
TEST_F(Orchestrator, ASoundFileComesFromTheSoundFolderOnly) {
    const std::string folder = "/opt/quentava/share/quentava/";
    struct Case {
        const char* name;
        // Holds the path expected after the sound folder, with a leading "./" already removed.
        const char* opened;  // null: nothing reaches the speaker
    };
    // What counts is whether the path climbs out at some point, not whether it contains dots:
    // "tones/../ring.wav" stays inside and is passed on as written, and "ring..wav" is an ordinary
    // name. ".//etc/passwd" is refused because it is absolute once "./" is removed, and "tones/.."
    // because it ends at the folder itself.
    for (const Case& c :
         {Case{"./ring.wav", "ring.wav"}, Case{"tones/ring.wav", "tones/ring.wav"},
          Case{"./tones/../ring.wav", "tones/../ring.wav"}, Case{"ring..wav", "ring..wav"},
          Case{"/etc/passwd", nullptr}, Case{".//etc/passwd", nullptr},
          Case{"../../../etc/passwd", nullptr}, Case{"./../bin/Quentava", nullptr},
          Case{"tones/../../x.wav", nullptr}, Case{"tones/..", nullptr}, Case{"..", nullptr}}) {
        // Loop is false here, hence "loop":0 in the expected text.
        media_->PlayDeviceFile(kSpeaker, c.name, false);
        std::vector<std::string> sent = modules_.Take();
        if (c.opened == nullptr) {
            EXPECT_THAT(sent, IsEmpty()) << c.name;
        } else {
            EXPECT_THAT(sent, ElementsAre("spkout setJ playFile={\"filename\":\"" + folder +
                                          c.opened + "\",\"loop\":0,\"open\":1}"))
                << c.name;
        }
    }
}

}  // namespace
}  // namespace quentava
