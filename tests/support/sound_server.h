// A private sound server for one test process: its own socket in a folder of mode 700, a speaker
// sink, a feed sink whose monitor is remapped as the microphone "mic", and PULSE_SERVER pointing at
// it, so everything the process opens talks to this server only. A test that runs several servers
// (one for each application it starts) leaves its own surroundings alone and hands Environment()
// to the applications instead; the server's own tools always reach the right server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace quentava::test {

class SoundServer {
  public:
    // Waits until the server answers; fails the test when it does not. With `for_this_process`
    // this process's PULSE_SERVER (and the home the library keeps its state in) point at it.
    explicit SoundServer(bool for_this_process = true);
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    bool running() const { return pid_ > 0; }
    const std::filesystem::path& folder() const { return dir_.path(); }
    // What a client process needs to talk to this server only.
    std::map<std::string, std::string> Environment() const;

    void Freeze();  // the server stops answering, its socket stays open
    void Thaw();
    void Stop();
    void Start();

    // Plays a file into the microphone (through the feed sink); returns the player's process id.
    pid_t PlayIntoMicrophone(const std::filesystem::path& wav);
    // Records what the speaker sink plays, 16 kHz mono, for the given time.
    std::vector<int16_t> RecordSpeaker(std::chrono::milliseconds length) {
        return Record("speaker.monitor", length);
    }
    // Records any source of the server, 16 kHz mono.
    std::vector<int16_t> Record(const std::string& source, std::chrono::milliseconds length);

  private:
    // The command, run with this server's surroundings.
    std::vector<std::string> Here(std::vector<std::string> argv) const;

    TempDir dir_;
    pid_t pid_ = -1;
};

// Runs a program to its end; true when it exited with status 0.
bool RunProgram(const std::vector<std::string>& argv);
// Starts a program and returns its process id; the caller ends it with EndProgram.
pid_t StartProgram(const std::vector<std::string>& argv);
void EndProgram(pid_t pid);

// A spoken sentence as 16 kHz mono WAV, repeated to at least the given length.
std::filesystem::path MakeSpeech(const std::filesystem::path& folder, std::chrono::seconds length);

// Root-mean-square of a stretch of samples.
double Rms(const std::vector<int16_t>& samples, size_t from = 0, size_t count = SIZE_MAX);

}  // namespace quentava::test
