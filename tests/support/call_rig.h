// Two real applications in a call with each other through the test media server, each on an X
// display and a sound server of its own: the camera of each is a test picture and its microphone
// a voice of its own, so that what one side shows and plays can be told to be the other's.
//
// A side is driven as a user drives it, through the packaged page: xdotool clicks and keys at the
// page's fields. What it shows is read from its display's pixels, what it plays is recorded at its
// speaker's monitor, and what its page saw is in its log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/display.h"
#include "tests/support/media_server.h"
#include "tests/support/sound_server.h"
#include "tests/support/temp_dir.h"

namespace quentava::test {

// Where the packaged page puts things in its first layout (a 1000 x 662 window), in window pixels.
struct PageLayout {
    static constexpr int kCookie[2] = {655, 218};
    // The remote picture's box, and a point well inside the camera preview.
    static constexpr int kRemoteLeft = 323, kRemoteTop = 52, kRemoteRight = 989,
                         kRemoteBottom = 572;
    static constexpr int kRemote[2] = {655, 300};
    static constexpr int kPreview[2] = {160, 120};  // above the preview's note
    static constexpr int kMute[2] = {45, 634};
    static constexpr int kCamera[2] = {145, 634};
    static constexpr int kScreen[2] = {272, 634};
    static constexpr int kLeave[2] = {949, 634};
    static constexpr int kMaximise[2] = {930, 19};
    static constexpr int kClose[2] = {977, 19};
};

struct Voice {
    std::string name;  // an espeak-ng voice
    std::string text;
};

// What one side sends: its camera and screen as ffmpeg lavfi sources, and its voice.
struct SideSetup {
    std::string name;
    std::string camera;  // e.g. "color=c=red:size=640x360:rate=30"
    std::string screen;
    Voice voice;
};

// Stream ids of one side: what it sends and what it receives.
struct StreamIds {
    int send_audio = 0, send_video = 0, receive_audio = 0, receive_video = 0;
};

class CallSide {
  public:
    explicit CallSide(SideSetup setup);
    ~CallSide();
    CallSide(const CallSide&) = delete;
    CallSide& operator=(const CallSide&) = delete;

    // Starts the application and waits for its page; false when it did not come up.
    bool Start(const std::map<std::string, std::string>& environment = {});
    // A page of the test's own in place of the packaged one, for the next start.
    void WritePage(const std::string& html);
    // Reads the window's place and size again (after it was maximised, say).
    Display::Geometry FindWindow();
    // Joins a call through the page's form, as a user types it in.
    void Join(const std::string& cookie, const StreamIds& ids);
    void Click(int x, int y);
    void Click(const int (&at)[2]) { Click(at[0], at[1]); }

    // Exit status after the application ended (-1: still running after the limit, then killed).
    int WaitExit(std::chrono::milliseconds limit);
    bool Running() const;

    // Pixels of the window, in window coordinates.
    Rgb Pixel(int x, int y) const;
    bool WaitColour(int x, int y, Rgb colour, int tolerance, std::chrono::milliseconds limit,
                    Rgb* seen = nullptr);
    void Screenshot(const std::string& name) const;

    // What the speaker plays, recorded at its monitor (16 kHz mono).
    std::vector<int16_t> Listen(std::chrono::milliseconds length);
    // The voice this side speaks, as the samples of one pass of the loop that is played.
    const std::vector<int16_t>& spoken() const { return spoken_; }

    std::string Log() const;
    bool WaitLog(const std::string& text, std::chrono::milliseconds limit);
    int Count(const std::string& text) const;

    const std::string& name() const { return setup_.name; }
    Display& display() { return display_; }
    const std::filesystem::path& work() const { return work_; }
    pid_t pid() const { return pid_; }
    Display::Geometry window() const { return window_; }

  private:
    SideSetup setup_;
    Display display_;
    SoundServer sound_;
    TempDir home_;
    std::filesystem::path work_;
    std::vector<int16_t> spoken_;
    pid_t player_ = -1;
    pid_t pid_ = -1;
    Display::Geometry window_;
    bool own_page_ = false;
};

// The call: a media server and two sides, A and B. A sends audio 10 and video 11 and receives 20
// and 21; B the other way round.
class CallRig {
  public:
    // With `server_process` the media server is a process of its own, which a restart ends and
    // starts again; otherwise it runs in this process, where the test can make it send actions.
    explicit CallRig(bool sm4, bool server_process = false);
    ~CallRig();

    bool Start();  // both applications, each joined to the call
    // Stops the media server and starts it again on the same port, with the same cookies.
    void StopServer();
    void StartServer();

    MediaServer& server() { return *server_; }  // only without a server process
    CallSide& a() { return *a_; }
    CallSide& b() { return *b_; }
    ServerOptions options() const { return options_; }

    static StreamIds IdsOfA() { return {10, 11, 20, 21}; }
    static StreamIds IdsOfB() { return {20, 21, 10, 11}; }

    // The cookie the server hands a side ("A" or "B").
    std::string Cookie(const std::string& side);

  private:
    ServerOptions options_;
    TempDir server_folder_;
    std::filesystem::path previous_folder_;

    std::unique_ptr<MediaServer> server_;
    bool server_process_ = false;
    pid_t server_pid_ = -1;
    std::map<std::string, std::string> cookies_;
    std::unique_ptr<CallSide> a_, b_;
};

// How alike a recording's loudness envelope is to that of a voice played in a loop, at the best
// lag: the correlation of their 20 ms envelopes, from -1 to 1.
double EnvelopeMatch(const std::vector<int16_t>& heard, const std::vector<int16_t>& voice);

// Writes 16 kHz mono samples as a WAV file.
bool WriteWav(const std::filesystem::path& file, const std::vector<int16_t>& samples);

}  // namespace quentava::test
