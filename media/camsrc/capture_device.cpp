/*
 * Opens a camera or screen through FFmpeg and prepares a decoder for its video stream. Open turns
 * the request into an input format and a set of options, opens the input, picks the best video
 * stream and opens its decoder, returning a message at the first step that fails. Only after the
 * last step do the handles and stream facts move into the object, so open() is true only for a
 * complete device. The stop flag is shared with the owner and reaches FFmpeg through the interrupt
 * callback.
 */
#include "media/camsrc/capture_device.h"

#include <pthread.h>

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavutil/parseutils.h>
}

#include "common/text_format.h"

namespace quentava::camsrc {
namespace {

using Options = CHandleByAddress<AVDictionary, av_dict_free>;

// A thread takes its name from the thread that starts it. The input and the decoder start their
// helper threads while they open, so the capture thread lends them another name meanwhile: only
// the capture threads are called "decoder".
class HelperThreadName {
  public:
    HelperThreadName() {
        // If the name cannot be read, an empty one is put back later.
        if (pthread_getname_np(pthread_self(), own_.data(), own_.size()) != 0) own_[0] = '\0';
        pthread_setname_np(pthread_self(), "capture_helper");
    }
    ~HelperThreadName() { pthread_setname_np(pthread_self(), own_.data()); }
    HelperThreadName(const HelperThreadName&) = delete;
    HelperThreadName& operator=(const HelperThreadName&) = delete;

  private:
    std::array<char, 16> own_{};  // the longest name a thread has, with its end
};

}  // namespace

std::string CannotOpen(const OpenRequest& request) {
    const std::string device(request.device), size(request.size), rate(request.rate);
    return FormatText("cannot open camera(%s), with format(%s, %s)", device.c_str(), size.c_str(),
                      rate.c_str());
}

// Asked for 640x480 and given 1280x720, this is false; asked for 15 and given 30000/1001, it
// compares 15 with 30 and is false too. A size or rate that FFmpeg cannot parse does not count
// against the stream.
bool GivesAsAsked(const OpenRequest& request, int width, int height, AVRational rate) {
    if (!request.size.empty()) {
        int askedWidth = 0, askedHeight = 0;
        // The list writes some sizes as 960*540: any one character parts width and height.
        if (av_parse_video_size(&askedWidth, &askedHeight, std::string(request.size).c_str()) >=
                0 &&
            (askedWidth != width || askedHeight != height)) {
            return false;
        }
    }
    AVRational asked{0, 1};
    if (!request.rate.empty() && rate.num > 0 && rate.den > 0 &&
        av_parse_video_rate(&asked, std::string(request.rate).c_str()) >= 0) {
        return std::lround(av_q2d(asked)) == std::lround(av_q2d(rate));
    }
    return true;
}

// FFmpeg calls this during blocking operations, and a result of 1 makes it abandon the one in
// progress.
int CaptureDevice::Interrupted(void* self) {
    return static_cast<CaptureDevice*>(self)->stop_.load() ? 1 : 0;
}

std::string CaptureDevice::Open(const OpenRequest& request) {
    // Closing first means that a failed attempt leaves the device closed rather than on its former
    // input.
    Close();
    // As a local object it puts the thread's own name back on every return below.
    HelperThreadName helpers;
    const std::string device(request.device), size(request.size), rate(request.rate);
    std::string cannotOpen = CannotOpen(request);
    std::optional<platform::CaptureInput> source = platform::CaptureInputFor(request.device);
    const AVInputFormat* format = source ? av_find_input_format(source->format.c_str()) : nullptr;
    // An unknown device and a format missing from FFmpeg both end here. Past this line source
    // holds a value, which the later uses of it rely on.
    if (format == nullptr) return cannotOpen;

    AVDictionary* raw = nullptr;
    if (!request.size.empty())
        av_dict_set(&raw, "video_size", std::string(request.size).c_str(), 0);
    if (!request.rate.empty()) av_dict_set(&raw, "framerate", std::string(request.rate).c_str(), 0);
    if (!request.number.empty()) {
        av_dict_set(&raw, "video_device_number", std::string(request.number).c_str(), 0);
    }
    Options options(raw);

    AVFormatContext* context = avformat_alloc_context();
    if (context == nullptr) return cannotOpen;
    // Set before the open so that opening can be interrupted as well. The context keeps the
    // address of this object, which must therefore stay in place while the input is open.
    context->interrupt_callback = AVIOInterruptCB{&CaptureDevice::Interrupted, this};
    // avformat_open_input frees the dictionary it is given and leaves one with the options it did
    // not use, so the handle lets go before the call and takes the remainder afterwards.
    raw = options.release();
    int opened = avformat_open_input(&context, source->url.c_str(), format, &raw);
    options.reset(raw);
    if (opened < 0) return cannotOpen;  // the context is freed on failure
    video::InputPtr input(context);

    int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0 || input->streams[stream]->codecpar == nullptr) {
        return FormatText("this camera do not has video(%s), with format(%s, %s)", device.c_str(),
                          size.c_str(), rate.c_str());
    }
    AVStream* video = input->streams[stream];
    const AVCodecParameters* parameters = video->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    // codec may still be null here, which avcodec_alloc_context3 accepts; that case gets its own
    // message below.
    video::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0) {
        return FormatText("cannot decode this camera(%s)'smedia: %d", device.c_str(),
                          parameters->codec_id);
    }
    // Tells the decoder the unit of the packets' timestamps, which are in the stream's time base.
    decoder->pkt_timebase = video->time_base;
    if (codec == nullptr) {
        return FormatText("cannot find decoder for this camera(%s)': %d", device.c_str(),
                          parameters->codec_id);
    }
    // Lets the decoder output frames whose data pointers are not aligned when it applies cropping.
    decoder->flags |= AV_CODEC_FLAG_UNALIGNED;
    AVDictionary* decoderOptions = nullptr;
    av_dict_set(&decoderOptions, "threads", "auto", 0);
    av_dict_set(&decoderOptions, "refcounted_frames", "1", 0);
    int ready = avcodec_open2(decoder.get(), codec, &decoderOptions);
    av_dict_free(&decoderOptions);
    if (ready < 0) {
        return FormatText("cannot decode this camera(%s)'smedia: %d", device.c_str(),
                          parameters->codec_id);
    }
    video->discard = AVDISCARD_DEFAULT;

    // Moving the handle does not move the context, so video and parameters, which point into it,
    // stay valid for the lines below.
    input_ = std::move(input);
    decoder_ = std::move(decoder);
    stream_ = stream;
    timeBase_ = video->time_base;
    width_ = parameters->width;
    height_ = parameters->height;
    frameRate_ = video->avg_frame_rate;
    live_ = source->live;
    return {};
}

// Works on a device that is already closed, as on the first Open. timeBase_ and live_ keep their
// last values.
void CaptureDevice::Close() {
    decoder_.reset();
    input_.reset();
    stream_ = -1;
    width_ = height_ = 0;
    frameRate_ = {0, 1};
}

}  // namespace quentava::camsrc
