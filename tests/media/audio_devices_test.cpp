// Both audio modules' device keys against a private sound server: lists, choice, the device file,
// volume and mute; and both modules in one process, the microphone played on the speaker.
#include <gmock/gmock.h>

#include <fstream>
#include <thread>

#include "common/atomic_file.h"
#include "common/json.h"
#include "tests/media/audio_module_fixture.h"

namespace quentava::test {
namespace {

using ::testing::HasSubstr;

// The path is relative, so this reads the file of the directory the test runs in. Null when the
// file cannot be read.
JsonPtr ReadDevices() {
    auto text = ReadWholeFile("config/devices.json");
    return text ? ParseJson(*text) : nullptr;
}

// cJSON's lookups pass a null through, so a missing member, a missing field and a value that is
// not a string all give "".
std::string Member(const cJSON* root, const char* member, const char* field) {
    const cJSON* value =
        cJSON_GetObjectItemCaseSensitive(cJSON_GetObjectItemCaseSensitive(root, member), field);
    return cJSON_IsString(value) ? value->valuestring : "";
}

class AudioDevices : public AudioModuleTest {};

// The file is read back only after both modules have stored a choice, so a module that drops the
// other's member, or the foreign ones, is caught. The file starts with a mic and no speaker: one
// member is replaced, the other added.
TEST_F(AudioDevices, ListsChoosesAndKeepsTheChoiceBesideOtherMembers) {
    // A large file with members of others: all of it survives each rewrite.
    std::string padding(5000, 'x');
    // The stream is a temporary, closed at the end of this statement, so the whole text is on disk
    // before a module is loaded.
    std::ofstream("config/devices.json")
        << R"({"mic":{"id":"a","name":"b"},"notes":")" << padding << R"(","n":[1,2,3]})";
    ModuleApi* spk = Module(MODULE_AUDIO_PLAYBACK);
    ModuleApi* mic = Module(MODULE_AUDIO_CAPTURE);
    ASSERT_TRUE(spk && mic);

    JsonPtr speakers = ParseJson(spk->getJConfig(nullptr, "speakerList", nullptr));
    ASSERT_TRUE(speakers);
    ASSERT_EQ(cJSON_GetArraySize(speakers.get()), 2);  // the two sinks; no monitor
    EXPECT_THAT(PrintJson(*speakers), HasSubstr(R"("id":"speaker")"));
    EXPECT_THAT(PrintJson(*speakers), HasSubstr(R"("type":"USB","enable":true,"status":"online")"));
    EXPECT_EQ(spk->setSConfig(nullptr, "speaker", "nothing-like-it"), -1);
    EXPECT_EQ(spk->setSConfig(nullptr, "speaker", "feed"), 0);
    EXPECT_THAT(spk->getJConfig(nullptr, "speaker", nullptr), HasSubstr(R"("id":"feed")"));

    JsonPtr mics = ParseJson(mic->getJConfig(nullptr, "micList", nullptr));
    ASSERT_TRUE(mics);
    ASSERT_EQ(cJSON_GetArraySize(mics.get()), 1);  // monitors are left out
    EXPECT_THAT(PrintJson(*mics), HasSubstr(R"({"id":"mic","name":")"));
    // The sound server gives each sink a monitor source, so feed.monitor does exist; it is refused
    // for its kind, not for being unknown.
    EXPECT_EQ(mic->setSConfig(nullptr, "mic", "feed.monitor"), -1)
        << "monitors are not microphones";
    EXPECT_EQ(mic->setSConfig(nullptr, "mic", "mic"), 0);
    EXPECT_THAT(mic->getJConfig(nullptr, "mic", nullptr), HasSubstr(R"("id":"mic")"));

    JsonPtr file = ReadDevices();
    ASSERT_TRUE(file);
    EXPECT_EQ(Member(file.get(), "speaker", "id"), "feed");
    EXPECT_EQ(Member(file.get(), "mic", "id"), "mic");
    EXPECT_EQ(cJSON_GetObjectItem(file.get(), "notes")->valuestring, padding);
    EXPECT_EQ(cJSON_GetArraySize(cJSON_GetObjectItem(file.get(), "n")), 3);
}

TEST_F(AudioDevices, TheSpeakerKeptInTheFileIsUsedFromTheStart) {
    std::ofstream("config/devices.json")
        << R"({"speaker":{"id":"feed","name":"Null Output"},"mic":{"id":"x","name":"y"}})";
    ModuleApi* spk = Module(MODULE_AUDIO_PLAYBACK);
    ASSERT_NE(spk, nullptr);
    void* sink = spk->createSession();  // the first call: the module reads the file now
    EXPECT_THAT(spk->getJConfig(nullptr, "speaker", nullptr), HasSubstr(R"("id":"feed")"));
    std::string open =
        R"({"filename":")" + (media_ / "tone.wav").string() + R"(","loop":1,"open":1})";
    // The tone lasts one second, but the wait and the two recordings take 600 + 800 + 500 = 1900
    // ms, so the file must loop to be heard throughout. It has to exist before playFile is set
    // below.
    ASSERT_TRUE(RunProgram({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16",
                            (media_ / "tone.wav").string(), "synth", "1", "sine", "500"}));
    ASSERT_EQ(spk->setJConfig(nullptr, "playFile", open.c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_GT(Rms(server_.Record("feed.monitor", std::chrono::milliseconds(800))), 1000.0);
    // Sound on feed alone would not prove the choice: the default speaker must also stay silent.
    EXPECT_LT(Rms(server_.RecordSpeaker(std::chrono::milliseconds(500))), 50.0);
    spk->deleteSession(sink);
}

TEST_F(AudioDevices, VolumesFollowTheKeysOnTheDevices) {
    ModuleApi* spk = Module(MODULE_AUDIO_PLAYBACK);
    ModuleApi* mic = Module(MODULE_AUDIO_CAPTURE);
    ASSERT_TRUE(spk && mic);
    spk->getJConfig(nullptr, "speakerList", nullptr);  // chooses the first speaker
    ASSERT_EQ(spk->setNConfig(nullptr, "volume", 50), 0);
    EXPECT_EQ(spk->getNConfig(nullptr, "volume"), 49);  // 50 -> 127 of 255 -> 49.8
    // The space before 50 keeps 150% from matching. The 127 steps of 255 are 49.8 percent, shown
    // rounded here, while the module's own reading cuts them to 49.
    ASSERT_TRUE(RunProgram({"sh", "-c", "pactl get-sink-volume speaker | grep -q ' 50%'"}));
    // Changed behind the module's back: the next reading must come from the device, not from the
    // 50 set before.
    ASSERT_TRUE(RunProgram({"pactl", "set-sink-volume", "speaker", "100%"}));
    EXPECT_EQ(spk->getNConfig(nullptr, "volume"), 100);

    ASSERT_EQ(mic->setNConfig(nullptr, "volume", 20), 0);
    ASSERT_TRUE(RunProgram({"sh", "-c", "pactl get-source-volume mic | grep -q ' 20%'"}));
    EXPECT_EQ(mic->getNConfig(nullptr, "volume"), 20);
}

// A volume below 0 or too large for the device scale is refused before it reaches the devices:
// none of them may wrap into a volume of the scale.
TEST_F(AudioDevices, VolumesOutsideTheScaleLeaveTheDevicesAlone) {
    ModuleApi* spk = Module(MODULE_AUDIO_PLAYBACK);
    ModuleApi* mic = Module(MODULE_AUDIO_CAPTURE);
    ASSERT_TRUE(spk && mic);
    spk->getJConfig(nullptr, "speakerList", nullptr);
    ASSERT_EQ(spk->setNConfig(nullptr, "volume", 50), 0);
    ASSERT_EQ(mic->setNConfig(nullptr, "volume", 20), 0);
    // 1684300939 x 255 / 100 is 98 past the largest unsigned value.
    for (long volume : {-1L, long{INT32_MIN}, 1684300939L, long{INT32_MAX}}) {
        SCOPED_TRACE(volume);
        // In 32 bits the product for 1684300939, 4294967394, would wrap to 98 of 255, a believable
        // 38 percent. The reading after each refusal therefore matters as much as the -1.
        EXPECT_EQ(mic->setNConfig(nullptr, "volume", volume), -1);
        EXPECT_EQ(mic->getNConfig(nullptr, "volume"), 20);
        // For the speaker only the effect is checked, not the returned value: the volume must
        // still read 49, as 50 did above.
        spk->setNConfig(nullptr, "volume", volume);
        EXPECT_EQ(spk->getNConfig(nullptr, "volume"), 49);
    }
    // 4294967336 has 40 in its low 32 bits and is taken as 40, so the range applies to the value
    // after that cut. INT32_MAX survives the cut unchanged and is refused.
    EXPECT_EQ(mic->setNConfig(nullptr, "volume", 0x100000000L + 40), 0) << "the low 32 bits";
    EXPECT_EQ(mic->getNConfig(nullptr, "volume"), 40);
}

TEST_F(AudioDevices, TheMicrophoneIsHeardOnTheSpeakerInOneProcess) {
    ModuleApi* mic = Module(MODULE_AUDIO_CAPTURE);
    ModuleApi* spk = Module(MODULE_AUDIO_PLAYBACK);
    ASSERT_TRUE(spk && mic);
    // Eight seconds of speech outlast the waits and recordings below, 1500 + 3000 + 500 + 1000 =
    // 6000 ms. If it ended sooner, the silence after muting would prove nothing.
    pid_t player = server_.PlayIntoMicrophone(MakeSpeech(media_.path(), std::chrono::seconds(8)));
    void* source = mic->createSession();
    void* sink = spk->createSession();
    // The speaker session's own callback and parameter become the microphone's receiver, so
    // captured audio goes straight from one module into the other.
    ASSERT_EQ(mic->bindCallback(source, sink, spk->getCallback(sink), spk->getCallbackParam(sink)),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::vector<int16_t> heard = server_.RecordSpeaker(std::chrono::milliseconds(3000));
    EXPECT_GT(Rms(heard), 300.0);
    EXPECT_GT(mic->getNConfig(nullptr, "speechLevel"), 0);

    // Muting the microphone silences the speaker.
    ASSERT_EQ(mic->setNConfig(nullptr, "disabled", 1), 0);
    // Gives sound already on its way to the speaker time to play out before silence is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_LT(Rms(server_.RecordSpeaker(std::chrono::milliseconds(1000))), 50.0);
    // Unbound before either session is deleted, so the microphone cannot call into a speaker
    // session that is gone.
    mic->bindCallback(source, sink, nullptr, nullptr);
    mic->deleteSession(source);
    spk->deleteSession(sink);
    // Muting does not outlast the session: set to 1 above, the key reads 0 once the source is
    // deleted.
    EXPECT_EQ(mic->getNConfig(nullptr, "disabled"), 0);
    EndProgram(player);
}

}  // namespace
}  // namespace quentava::test
