/*
 * Records four audio channels to disk through a background thread. Callers of audio_dmp_write only
 * put samples into a channel's ring, and the thread moves them from the rings to the files in
 * 320-byte chunks. Once started, the thread alone uses the files and closes them on its way out,
 * while the rings outlive it and are freed after the join. audio_dmp_init must come first and
 * audio_dmp_deinit last; no write may still be running, or follow, once the latter frees the
 * rings.
 */
#include "dmp/dmp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "audio_dsp/os.h"
#include "audio_dsp/report.h"

audio_dmp* paudio_dmp = nullptr;

namespace {

constexpr long kFileLimit = 20971519;  // 20 MiB - 1
constexpr uint32_t kChunk = 320;       // 10 ms at 16 kHz
constexpr const char* kNames[4] = {"/aec_ref", "/aec_cap", "/aec_out", "/ns_out"};
// The dump thread's messages carry the thread function's name.
constexpr const char* kDumpThread = "audio_dmp_thread";

// With the folder /tmp/x, channel 0 gets /tmp/x/dmp/aec_refa.pcm and /tmp/x/dmp/aec_refb.pcm.
void Path(const audio_dmp& d, uint32_t channel, int which, char* path, size_t size) {
    std::snprintf(path, size, "%s%s%s", d.dmp_dir, kNames[channel], which == 0 ? "a.pcm" : "b.pcm");
}

// Moves a channel to the other file of its pair, emptied first.
void Switch(audio_dmp& d, audio_dmp_channel& channel) {
    const int other = channel.cur_file == channel.files[0] ? 1 : 0;
    char path[300];
    Path(d, channel.index, other, path, sizeof path);
    std::fclose(channel.files[other]);
    // Mode "w" discards what this file held, so a channel keeps its last full file and the one
    // being filled.
    channel.files[other] = std::fopen(path, "w");
    if (channel.files[other] == nullptr) {
        std::printf("%s:%d: %s: fopen failed(%s)\r\n", __FILE__, __LINE__, kDumpThread, path);
        return;
    }
    channel.cur_file = channel.files[other];
}

void DumpThread(audio_dmp* d) {
    uint8_t buffer[kChunk];
    std::printf("audio_dmp_thread start OK\r\n");
    while (d->running.load()) {
        // While the switch is off the rings are not drained, although audio_dmp_write still puts
        // samples into them.
        if (d->dmp_on.load() != 0) {
            for (audio_dmp_channel& channel : d->channels) {
                if (channel.cur_file == nullptr) continue;
                // 65536 chunks of 320 bytes make 20971520, one past the limit, so a file is left
                // after about 655 seconds of 16 kHz sound.
                if (std::ftell(channel.cur_file) > kFileLimit) Switch(*d, channel);
                // Only a full chunk of 160 samples is written, and a pass takes at most one from a
                // channel.
                if (audio_dsp_rbf_read(channel.ring, buffer, kChunk) == static_cast<int>(kChunk)) {
                    std::fwrite(buffer, 1, kChunk, channel.cur_file);
                }
            }
        }
        os_sleep(1);
    }
    // Samples still in the rings at this point do not reach the files.
    for (audio_dmp_channel& channel : d->channels) {
        for (FILE*& file : channel.files) {
            if (file != nullptr) std::fclose(file);
            file = nullptr;
        }
        channel.cur_file = nullptr;
        DSP_ERR_FOR(kDumpThread, "%s close ok!", kNames[channel.index]);
    }
    std::printf("audio_dmp_thread exit OK\r\n");
}

}  // namespace

audio_dmp* audio_dmp_init(const char* folder) {
    if (folder == nullptr) {
        std::printf("%s:%d: %s: null dir(%s)\r\n", __FILE__, __LINE__, __func__, "(null)");
        return nullptr;
    }
    if (access(folder, R_OK | W_OK) != 0) {
        std::printf("%s:%d: %s: %s dir access err(%d)\r\n", __FILE__, __LINE__, __func__, folder,
                    access(folder, R_OK | W_OK));
        return nullptr;
    }
    // The braces zero the fields, so the cleanup after a failed open can tell by a null pointer
    // which files were never opened.
    auto* d = new (std::nothrow) audio_dmp{};
    if (d == nullptr) {
        std::printf("%s:%d: %s: malloc failed(%lld)\r\n", __FILE__, __LINE__, __func__,
                    static_cast<long long>(sizeof(audio_dmp)));
        return nullptr;
    }
    std::snprintf(d->dmp_dir, sizeof d->dmp_dir, "%s/dmp", folder);
    if (access(d->dmp_dir, R_OK | W_OK) != 0) mkdir(d->dmp_dir, 0770);
    if (access(d->dmp_dir, R_OK | W_OK) != 0) {
        std::printf("%s:%d: %s: (%s) can not read and write\r\n", __FILE__, __LINE__, __func__,
                    d->dmp_dir);
        delete d;
        return nullptr;
    }
    // The ring layer starts only after the folder checks, so the returns above have nothing of it
    // to end.
    audio_dsp_rbf_init();
    bool opened = true;
    for (uint32_t i = 0; i < 4; ++i) {
        audio_dmp_channel& channel = d->channels[i];
        channel.index = i;
        // After a failed open no further file is tried, but the remaining channels still get their
        // rings, which the cleanup then frees.
        for (int which = 0; which < 2 && opened; ++which) {
            char path[300];
            Path(*d, i, which, path, sizeof path);
            channel.files[which] = std::fopen(path, "w");
            if (channel.files[which] == nullptr) {
                std::printf("%s:%d: %s: fopen failed(%s)\r\n", __FILE__, __LINE__, kDumpThread,
                            path);
                opened = false;
            }
        }
        channel.cur_file = channel.files[0];
        channel.ring = audio_dsp_rbf_create(32000);
    }
    if (!opened) {
        for (audio_dmp_channel& channel : d->channels) {
            for (FILE* file : channel.files) {
                if (file != nullptr) std::fclose(file);
            }
            if (channel.ring != nullptr) audio_dsp_rbf_free(channel.ring);
        }
        audio_dsp_rbf_deinit();
        delete d;
        return nullptr;
    }
    // Set before the thread starts: with running at 0 its loop would end at once.
    d->running = 1;
    d->dmp_on = 1;
    d->thread = std::thread(DumpThread, d);
    paudio_dmp = d;
    return d;
}

int audio_dmp_deinit(audio_dmp* d) {
    if (d == nullptr) {
        std::printf("%s:%d: %s: param err(%p)\r\n", __FILE__, __LINE__, __func__,
                    static_cast<void*>(d));
        return -1;
    }
    // Wait for the thread itself: it reads the rings and writes the files freed below.
    d->running = 0;
    if (d->thread.joinable()) d->thread.join();
    // The thread has closed the files by now, so only the rings are left. They go before the ring
    // layer itself ends.
    for (audio_dmp_channel& channel : d->channels)
        audio_dsp_rbf_free(channel.ring);
    paudio_dmp = nullptr;
    audio_dsp_rbf_deinit();
    delete d;
    return 0;
}

int audio_set_dmp_switch(audio_dmp* d, int value) {
    if (d == nullptr || (value != 0 && value != 1)) {
        std::printf("%s:%d: %s: param err(%p %d)\r\n", __FILE__, __LINE__, __func__,
                    static_cast<void*>(d), value);
        return -1;
    }
    // The thread sees the new value on its next pass; the files stay open and the rings keep their
    // contents.
    d->dmp_on = value;
    return 0;
}

int audio_dmp_write(audio_dmp* d, uint32_t channel, const int16_t* samples, uint32_t bytes) {
    if (d == nullptr) {
        std::printf("context err(%p)\r\n", static_cast<void*>(d));
        return -1;
    }
    if (channel >= 4) {
        std::printf("wrong dmp type(%d)\r\n", static_cast<int>(channel));
        return -1;
    }
    return audio_dsp_rbf_write(d->channels[channel].ring, samples, bytes);
}
