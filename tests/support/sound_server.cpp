/*
 * Runs a private PulseAudio server and the command-line tools that play to it and record from it,
 * all as child processes. Every launch goes through Spawn; Here puts the server's environment in
 * front of a command, and EndingWithUs ties long-running children to the test's life. Sound played
 * into the feed sink comes out of the mic source, and pid_ tells whether a server is held, which
 * lets Stop and Start be called repeatedly.
 */
#include "tests/support/sound_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace quentava::test {
namespace {

// Starts a program found through PATH, with stdin and stderr on /dev/null and stdout on out_fd, or
// on /dev/null too when out_fd is negative. Returns -1 if it cannot be started; otherwise the
// caller must wait for the process.
pid_t Spawn(const std::vector<std::string>& argv, int out_fd) {
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    // The argument array must end with a null pointer.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (out_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A program that runs beside the test ends with it, even when the test dies first.
std::vector<std::string> EndingWithUs(std::vector<std::string> argv) {
    // setpriv replaces itself with the program, so the process id stays valid for signals. On
    // Linux the death signal follows the thread that spawned the child, so that thread has to
    // outlive it.
    argv.insert(argv.begin(), {"setpriv", "--pdeathsig", "KILL"});
    return argv;
}

}  // namespace

bool RunProgram(const std::vector<std::string>& argv) {
    pid_t pid = Spawn(argv, -1);
    if (pid <= 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal counts as failed, whatever its status bits.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

pid_t StartProgram(const std::vector<std::string>& argv) {
    return Spawn(EndingWithUs(argv), -1);
}

void EndProgram(pid_t pid) {
    // This guard matters: kill with -1 would signal every process it may reach, and with 0 the
    // whole process group.
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

SoundServer::SoundServer(bool for_this_process) {
    chmod(dir_.path().c_str(), 0700);
    // The surroundings are set once, before the test starts threads that read them (a restart
    // later reuses them). The server keeps its state here, not in the user's home.
    if (for_this_process) {
        for (const auto& [name, value] : Environment()) {
            setenv(name.c_str(), value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        }
    }
    Start();
}

std::map<std::string, std::string> SoundServer::Environment() const {
    std::string d = dir_.path().string();
    return {{"PULSE_SERVER", "unix:" + d + "/native"},
            {"HOME", d},
            {"XDG_RUNTIME_DIR", d},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}};
}

std::vector<std::string> SoundServer::Here(std::vector<std::string> argv) const {
    // env sets the variables for this one command and then becomes it, leaving the test's own
    // environment untouched.
    std::vector<std::string> command = {"env"};
    for (const auto& [name, value] : Environment())
        command.push_back(name + "=" + value);
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

SoundServer::~SoundServer() {
    Stop();
}

// Does nothing while a server is held. The gtest ASSERT and FAIL macros return from the function,
// which needs a void function and could not be done in the constructor.
void SoundServer::Start() {
    if (pid_ > 0) return;
    std::string d = dir_.path().string();
    pid_ = Spawn(EndingWithUs(Here({"pulseaudio", "-n", "--daemonize=no", "--use-pid-file=no",
                                    "--exit-idle-time=-1", "--disable-shm=yes", "-L",
                                    "module-native-protocol-unix socket=" + d +
                                        "/native auth-anonymous=1 "
                                        "auth-cookie-enabled=0",
                                    "-L", "module-null-sink sink_name=speaker norewinds=1", "-L",
                                    "module-null-sink sink_name=feed norewinds=1", "-L",
                                    "module-remap-source master=feed.monitor source_name=mic"})),
                 -1);
    ASSERT_GT(pid_, 0) << "pulseaudio did not start";
    // A process id only shows that the launch worked. The server is ready once pactl gets an
    // answer, so it is asked about every 20 ms for up to 10 seconds.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (RunProgram(Here({"pactl", "info"}))) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the sound server does not answer";
}

void SoundServer::Freeze() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void SoundServer::Thaw() {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

void SoundServer::Stop() {
    if (pid_ <= 0) return;
    // A frozen process does not act on SIGTERM until it is continued, and the wait below would
    // hang.
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    std::error_code ignored;
    // Clears a leftover socket before the next Start; the error code keeps this from throwing, as
    // the destructor runs it too.
    std::filesystem::remove(dir_ / "native", ignored);
}

pid_t SoundServer::PlayIntoMicrophone(const std::filesystem::path& wav) {
    return StartProgram(Here({"paplay", "-d", "feed", wav.string()}));
}

std::vector<int16_t> SoundServer::Record(const std::string& source,
                                         std::chrono::milliseconds length) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = Spawn(Here({"parec", "-d", source, "--raw", "--format=s16le", "--rate=16000",
                            "--channels=1", "--latency-msec=20"}),
                      fds[1]);
    // With the parent's write end closed, read reports the end of the stream if parec quits;
    // otherwise it would block.
    close(fds[1]);
    std::vector<int16_t> samples;
    // 16 samples per millisecond: 200 ms is 3200 samples. The last chunk is kept whole, so the
    // result can run over by up to 1599 samples, or fall short if the recorder ends early.
    size_t wanted = static_cast<size_t>(length.count()) * 16;
    std::vector<int16_t> chunk(1600);
    while (samples.size() < wanted) {
        ssize_t got = read(fds[0], chunk.data(), chunk.size() * 2);
        if (got <= 0) break;
        samples.insert(samples.end(), chunk.begin(), chunk.begin() + got / 2);
    }
    close(fds[0]);
    EndProgram(pid);
    return samples;
}

std::filesystem::path MakeSpeech(const std::filesystem::path& folder, std::chrono::seconds length) {
    auto once = folder / "sentence.wav";
    auto speech = folder / "speech.wav";
    if (!RunProgram({"espeak-ng", "-w", once.string(),
                     "The quick brown fox jumps over the lazy dog, and then it runs away."})) {
        ADD_FAILURE() << "espeak-ng failed";
        return speech;
    }
    // The sentence lasts about four seconds; repeat it to cover the length.
    int repeats = static_cast<int>(length.count() / 4 + 1);
    if (!RunProgram({"sox", once.string(), "-r", "16000", "-c", "1", "-b", "16", speech.string(),
                     "repeat", std::to_string(repeats)})) {
        ADD_FAILURE() << "sox failed";
    }
    return speech;
}

double Rms(const std::vector<int16_t>& samples, size_t from, size_t count) {
    double sum = 0;
    size_t n = 0;
    // Stops at the end of the samples or after count, whichever comes first; an empty stretch
    // gives 0.
    for (size_t i = from; i < samples.size() && n < count; ++i, ++n) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return n == 0 ? 0 : std::sqrt(sum / static_cast<double>(n));
}

}  // namespace quentava::test
