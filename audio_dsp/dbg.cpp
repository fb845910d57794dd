/*
 * Keeps a text log in two files that take turns, and records up to eight audio channels as WAV
 * files. audio_dbg_init opens the logs, creates one ring per channel, publishes the record in
 * paudio_dbg and starts the dump thread. Callers put samples into the rings through
 * audio_dbg_dmp_write, and the thread alone moves them to disk, opening and closing the files as
 * the dump switch changes. log_lock guards log writing and switch_lock guards dmp_on.
 * audio_dbg_deinit joins the thread before it frees the rings.
 */
#include "audio_dsp/dbg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>
#include <string_view>

#include "audio_dsp/audio_dsp.h"
#include "audio_dsp/report.h"

std::atomic<audio_dbg*> paudio_dbg{nullptr};
// Read once for the ring sizes in audio_dbg_init and once for the chunk size when the dump thread
// starts, so a later change does not reach a running record.
int dmp_sample_rate = 16000;

namespace {

constexpr long kLogLimit = 10485759;  // 10 MiB - 1
// The position in this table is the channel number that audio_dbg_dmp_write takes, and the text
// becomes the start of the WAV file name. Reordering it relabels the recordings.
constexpr const char* kChannelNames[8] = {"audio_ref", "audio_cap", "audio_aec", "audio_aes",
                                          "audio_dvb", "audio_ans", "audio_agc", "audio_out"};

// The 44-byte header of a mono 16-bit WAV file at 16 kHz with the given data size.
void WavHeader(uint8_t* head, uint32_t data_bytes) {
    // Stores the low byte first, as WAV requires, whatever the byte order of the machine: 16000 is
    // 0x3E80 and becomes 80 3E 00 00.
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            head[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    auto put16 = [&](int at, uint16_t v) {
        head[at] = static_cast<uint8_t>(v);
        head[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto tag = [&](int at, std::string_view text) {
        std::copy(text.begin(), text.end(), head + at);
    };
    tag(0, "RIFF");
    // The RIFF size leaves out its own first 8 bytes, so it is the data plus 44 - 8 = 36: 320 data
    // bytes give 356.
    put32(4, data_bytes + 36);
    tag(8, "WAVEfmt ");
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, 16000);
    // Bytes per second: 16000 samples of 2 bytes on one channel.
    put32(28, 32000);
    put16(32, 2);
    put16(34, 16);
    tag(36, "data");
    put32(40, data_bytes);
}

std::tm LocalNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The reentrant form fills a local record, so the dump thread and logging threads do not share
    // localtime's static buffer.
    localtime_r(&now, &local);
    return local;
}

void WriteStamp(FILE* file) {
    const std::tm t = LocalNow();
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
    std::fprintf(file, "%04d-%02d-%02d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                 t.tm_hour, t.tm_min, t.tm_sec);
}

// Switches to the other file, emptied first; the caller holds log_lock.
void Rotate(audio_dbg& log, const char* function) {
    const bool on_a = log.cur_file == log.file_a;
    // A reference to the pointer in the record, so the reopened file is stored back into file_a or
    // file_b.
    FILE*& other = on_a ? log.file_b : log.file_a;
    char path[300];
    std::snprintf(path, sizeof path, "%s/%s", log.log_dir, on_a ? "dsp_logb.txt" : "dsp_loga.txt");
    if (other != nullptr) std::fclose(other);
    // Opening with "w" empties the file; it is then reopened for appending, the same mode
    // audio_dbg_init uses.
    other = std::fopen(path, "w");
    if (other != nullptr) std::fclose(other);
    other = std::fopen(path, "a+");
    // On failure cur_file stays on the full file, so logging goes on there. The other pointer is
    // now null, and the next attempt skips the fclose and tries again.
    if (other == nullptr) {
        std::printf("%s:%d: %s: fopen failed(%s)\r\n", __FILE__, __LINE__, function, path);
        return;
    }
    log.cur_file = other;
}

// The dump thread's messages carry the thread function's name.
constexpr const char* kDumpThread = "audio_dbg_dmp_thread";

// Completes a recording: the header written at creation declared 0 data bytes, so it is rewritten
// at the start with the real count. Clearing file makes a second call do nothing, which lets both
// the switch-off and the thread's exit call it.
void CloseDump(audio_dbg_channel& channel) {
    if (channel.file == nullptr) return;
    uint8_t head[44];
    WavHeader(head, channel.bytes);
    std::fseek(channel.file, 0, SEEK_SET);
    std::fwrite(head, 1, sizeof head, channel.file);
    std::fclose(channel.file);
    channel.file = nullptr;
    DSP_ERR_FOR(kDumpThread, "%s close ok!", channel.name);
}

void DumpThread(audio_dbg* log) {
    const std::tm started = LocalNow();
    // Bytes in 10 ms of 16-bit mono audio: 320 at 16000 Hz and 960 at 48000 Hz, which just fills
    // the buffer below.
    const auto chunk = static_cast<uint32_t>(dmp_sample_rate / 100 * 2);
    auto* buffer = static_cast<uint8_t*>(std::malloc(960));
    if (buffer == nullptr) {
        DSP_ERR_FOR(kDumpThread, "audio_dbg_dmp_thread malloc failed, context(%p %d)",
                    static_cast<void*>(log), 960);
        return;
    }
    DSP_ERR_FOR(kDumpThread, "audio_dbg_dmp_thread start OK");
    int32_t was_on = 0;
    while (log->running.load()) {
        int32_t on;
        {
            // The switch is copied under the lock and the lock is released before any file work,
            // so audio_dbg_set_dmp_switch does not wait for the disk.
            OsLockGuard guard(&log->switch_lock);
            on = log->dmp_on;
        }
        // Files are opened and closed only when the switch differs from the previous pass, not on
        // each pass.
        if (on != was_on && on == 1) {
            for (audio_dbg_channel& channel : log->channels) {
                if (channel.file != nullptr) continue;
                char path[400];
                // The stamp is the time the thread started, so the eight files share it.
                std::snprintf(path, sizeof path, "%s/%s-%04d-%02d-%02d_%02d.%02d.%02d.wav",
                              log->dmp_dir, channel.name, started.tm_year + 1900,
                              started.tm_mon + 1, started.tm_mday, started.tm_hour, started.tm_min,
                              started.tm_sec);
                channel.file = std::fopen(path, "w+b");
                channel.bytes = 0;
                if (channel.file != nullptr) {
                    uint8_t head[44];
                    WavHeader(head, 0);
                    std::fwrite(head, 1, sizeof head, channel.file);
                    DSP_ERR_FOR(kDumpThread, "%s create ok!", path);
                } else {
                    DSP_ERR_FOR(kDumpThread, "%s create failed!", path);
                }
            }
        } else if (on != was_on && on == 0) {
            for (audio_dbg_channel& channel : log->channels)
                CloseDump(channel);
        }
        // Tests the previous pass's state, so reading starts one pass after the files open. On the
        // pass that switches off, the files are already closed and the chunk read is dropped.
        if (was_on == 1) {
            for (audio_dbg_channel& channel : log->channels) {
                if (chunk > 960) break;
                // The read comes before the file test, so a channel whose file failed to open
                // still has its ring read. A short read writes nothing.
                if (audio_dsp_rbf_read(channel.ring, buffer, chunk) == static_cast<int>(chunk) &&
                    channel.file != nullptr) {
                    std::fwrite(buffer, 1, chunk, channel.file);
                    channel.bytes += chunk;
                }
            }
        }
        was_on = on;
        os_sleep(1);
    }
    // Stopping while the dump is still on must also fix the headers, or the files would declare no
    // data.
    for (audio_dbg_channel& channel : log->channels)
        CloseDump(channel);
    std::free(buffer);
    DSP_ERR_FOR(kDumpThread, "audio_dbg_dmp_thread exit OK");
}

bool Accessible(const char* folder) {
    return access(folder, R_OK | W_OK) == 0;
}

}  // namespace

int audio_dbg_vlog_file(audio_dbg* log, const char* location, const char* format, va_list args) {
    if (log == nullptr) {
        std::printf("%s:%d: %s: param err(%p)\r\n", __FILE__, __LINE__, "audio_dbg_log_file",
                    static_cast<void*>(log));
        return -1;
    }
    if (format == nullptr) {
        std::printf("%s:%d: %s: null str\r\n", __FILE__, __LINE__, "audio_dbg_log_file");
        return -1;
    }
    // Held across the size check, the rotation and the write, so entries from different threads do
    // not mix and cur_file cannot change midway.
    OsLockGuard guard(&log->log_lock);
    if (log->cur_file == nullptr) return -1;
    std::fseek(log->cur_file, 0, SEEK_END);
    // The size is checked before writing, so a file may pass the limit by its last entry.
    if (std::ftell(log->cur_file) > kLogLimit) Rotate(*log, "audio_dbg_log_file");
    char message[256];
    // Messages are cut to 255 characters. No line end is added, so the format has to bring its
    // own.
    std::vsnprintf(message, sizeof message, format, args);
    WriteStamp(log->cur_file);
    std::fprintf(log->cur_file, " %s%s", location, message);
    std::fflush(log->cur_file);
    return 0;
}

int audio_dbg_log_file(audio_dbg* log, const char* location, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = audio_dbg_vlog_file(log, location, format, args);
    va_end(args);
    return result;
}

audio_dbg* audio_dbg_init(const char* log_folder, const char* dump_folder) {
    if (log_folder == nullptr || dump_folder == nullptr) {
        std::printf("%s:%d: %s: null dir(%s %s)\r\n", __FILE__, __LINE__, __func__,
                    log_folder != nullptr ? log_folder : "(null)",
                    dump_folder != nullptr ? dump_folder : "(null)");
        return nullptr;
    }
    for (const char* folder : {log_folder, dump_folder}) {
        if (!Accessible(folder)) {
            std::printf("%s:%d: %s: %s dir access err(%d)\r\n", __FILE__, __LINE__, __func__,
                        folder, access(folder, R_OK | W_OK));
            return nullptr;
        }
    }
    auto* log = new (std::nothrow) audio_dbg{};
    if (log == nullptr) {
        std::printf("%s:%d: %s: malloc failed(%lld)\r\n", __FILE__, __LINE__, __func__,
                    static_cast<long long>(sizeof(audio_dbg)));
        return nullptr;
    }
    // Only the parent folders were checked above. The log subfolder must already exist, since
    // fopen does not create folders and init fails without it; dmp is needed later, when the WAV
    // files are opened.
    std::snprintf(log->log_dir, sizeof log->log_dir, "%s/log", log_folder);
    std::snprintf(log->dmp_dir, sizeof log->dmp_dir, "%s/dmp", dump_folder);
    char path_a[300];
    char path_b[300];
    std::snprintf(path_a, sizeof path_a, "%s/dsp_loga.txt", log->log_dir);
    std::snprintf(path_b, sizeof path_b, "%s/dsp_logb.txt", log->log_dir);
    log->file_a = std::fopen(path_a, "a+");
    log->file_b = log->file_a != nullptr ? std::fopen(path_b, "a+") : nullptr;
    if (log->file_b == nullptr) {
        std::printf("%s:%d: %s: fopen failed(%s)\r\n", __FILE__, __LINE__, __func__,
                    log->file_a == nullptr ? path_a : path_b);
        if (log->file_a != nullptr) std::fclose(log->file_a);
        delete log;
        return nullptr;
    }
    struct stat a {};
    struct stat b {};
    stat(path_a, &a);
    stat(path_b, &b);
    // Continues in the file written last, comparing nanoseconds when the seconds are equal; a full
    // tie picks file_a.
    const bool b_newer =
        b.st_mtim.tv_sec > a.st_mtim.tv_sec ||
        (b.st_mtim.tv_sec == a.st_mtim.tv_sec && b.st_mtim.tv_nsec > a.st_mtim.tv_nsec);
    log->cur_file = b_newer ? log->file_b : log->file_a;
    std::fseek(log->cur_file, 0, SEEK_END);
    // The same limit as in audio_dbg_vlog_file. No lock is needed yet, because no other thread has
    // seen the record.
    if (std::ftell(log->cur_file) >= kLogLimit + 1) Rotate(*log, __func__);
    int version = 0;
    int build = 0;
    audio_dsp_get_version(&version, &build);
    WriteStamp(log->cur_file);
    std::fprintf(log->cur_file,
                 " *********************************audio_dsp Start ver:0x%08x "
                 "build:0x%08x*******************************  \r\n",
                 static_cast<unsigned>(version), static_cast<unsigned>(build));
    os_mutex_init(&log->log_lock);
    os_mutex_init(&log->switch_lock);
    for (uint32_t i = 0; i < 8; ++i) {
        audio_dbg_channel& channel = log->channels[i];
        channel.index = i;
        std::snprintf(channel.name, sizeof channel.name, "%s", kChannelNames[i]);
        // One second of 16-bit samples: 32000 bytes at 16000 Hz.
        channel.ring = audio_dsp_rbf_create(static_cast<uint32_t>(2 * dmp_sample_rate));
    }
    // Must be set before the thread starts, because its loop ends as soon as it reads 0.
    log->running = 1;
    paudio_dbg = log;
    log->thread = std::thread(DumpThread, log);
    return log;
}

int audio_dbg_deinit(audio_dbg* log) {
    if (log == nullptr) {
        std::printf("%s:%d: %s: param err(%p)\r\n", __FILE__, __LINE__, __func__,
                    static_cast<void*>(log));
        return -1;
    }
    // Wait for the dump thread itself: it reads the rings freed below.
    log->running = 0;
    if (log->thread.joinable()) log->thread.join();
    for (audio_dbg_channel& channel : log->channels) {
        if (channel.ring != nullptr) audio_dsp_rbf_free(channel.ring);
    }
    paudio_dbg = nullptr;
    // Taking each lock before destroying it waits for a holder to finish.
    os_sem_down(&log->log_lock);
    os_sem_destroy(&log->log_lock);
    os_sem_down(&log->switch_lock);
    os_sem_destroy(&log->switch_lock);
    int version = 0;
    int build = 0;
    audio_dsp_get_version(&version, &build);
    WriteStamp(log->cur_file);
    std::fprintf(log->cur_file,
                 " *********************************audio_dsp Stop ver:0x%08x "
                 "build:0x%08x*******************************  \r\n",
                 static_cast<unsigned>(version), static_cast<unsigned>(build));
    std::fflush(log->cur_file);
    std::fclose(log->file_a);
    std::fclose(log->file_b);
    delete log;
    return 0;
}

int audio_dbg_set_dmp_switch(audio_dbg* log, int value) {
    // Only 0 and 1 are accepted because the dump thread acts on exactly those two values. The call
    // just records the wish; files open or close on the thread's next pass.
    if (log == nullptr || (value != 0 && value != 1)) {
        std::printf("%s:%d: %s: param err(%p %d)\r\n", __FILE__, __LINE__, __func__,
                    static_cast<void*>(log), value);
        return -1;
    }
    OsLockGuard guard(&log->switch_lock);
    log->dmp_on = value;
    return 0;
}

// Only queues the samples and returns the ring's result. The size is in bytes, so 160 samples are
// passed as 320, and the dump switch is not consulted here.
int audio_dbg_dmp_write(audio_dbg* log, uint32_t channel, const int16_t* samples, uint32_t bytes) {
    if (log == nullptr) {
        DSP_ERR("context err(%p)", static_cast<void*>(log));
        return -1;
    }
    if (channel >= 8) {
        DSP_ERR("wrong dmp type(%d)", static_cast<int>(channel));
        return -1;
    }
    return audio_dsp_rbf_write(log->channels[channel].ring, samples, bytes);
}
