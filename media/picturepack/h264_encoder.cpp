/*
 * Turns pictures of a source's size and format into H.264 packets of one fixed size. Open prepares
 * the codec context, a reusable input picture and a reusable packet, and stores them only when all
 * have succeeded, so a failed Open leaves the encoder closed. Encode then scales each source into
 * that picture, sends it and hands out the packets that are ready. A new size or frame rate needs
 * another Open, while SetBitrate changes the rate in place.
 */
#include "media/picturepack/h264_encoder.h"

#include <cstdio>

namespace quentava::picturepack {
namespace {

// Several fields are int, so three times the bitrate must fit one: the limit is about 715 million
// bits per second.
void ApplyRate(AVCodecContext& context, int64_t bitrate) {
    context.bit_rate = bitrate;
    context.rc_max_rate = bitrate;
    context.rc_min_rate = bitrate;
    context.bit_rate_tolerance = static_cast<int>(bitrate);
    context.rc_buffer_size = static_cast<int>(bitrate);
    context.rc_initial_buffer_occupancy = static_cast<int>(3 * bitrate);
}

}  // namespace

bool H264Encoder::Open(int width, int height, int fps, int64_t bitrate) {
    Close();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (codec == nullptr || width <= 0 || height <= 0 || fps <= 0) return false;
    video::CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return false;

    ApplyRate(*context, bitrate);
    context->width = width;
    context->height = height;
    context->time_base = AVRational{1, fps};
    context->framerate = AVRational{fps, 1};
    context->pix_fmt = codec->pix_fmts != nullptr ? codec->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    // At 30 frames per second this is a key frame about every 36 minutes unless one is requested.
    context->gop_size = 65535;
    context->keyint_min = 50;
    context->max_b_frames = 0;
    context->profile = FF_PROFILE_H264_BASELINE;
    context->refs = 1;
    context->slices = 1;
    context->thread_count = 1;
    context->qmin = -1;
    context->qmax = -1;
    context->max_qdiff = 4;
    context->me_range = 16;
    context->qcompress = 0.6f;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "superfast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    int opened = avcodec_open2(context.get(), codec, &options);
    // avcodec_open2 leaves the options it did not use in the dictionary, so it is freed before the
    // result is checked, on both paths.
    av_dict_free(&options);
    if (opened < 0) return false;

    video::FramePtr input(av_frame_alloc());
    video::PacketPtr packet(av_packet_alloc());
    if (!input || !packet) return false;
    // av_frame_get_buffer sizes the planes from these three fields, so they are set first.
    input->format = context->pix_fmt;
    input->width = width;
    input->height = height;
    // Default alignment: the scaler may write a little past the end of a row.
    if (av_frame_get_buffer(input.get(), 0) < 0) return false;

    context_ = std::move(context);
    input_ = std::move(input);
    packet_ = std::move(packet);
    return true;
}

void H264Encoder::Close() {
    context_.reset();
    input_.reset();
    packet_.reset();
    scaler_.Reset();
}

void H264Encoder::SetBitrate(int64_t bitrate) {
    if (context_) ApplyRate(*context_, bitrate);
}

bool H264Encoder::Encode(const AVFrame& source, bool keyFrame,
                         const std::function<void(AVPacket&)>& deliver) {
    if (!context_) return false;
    // The encoder may still hold a reference to the last picture's buffer; this gives the scaler a
    // buffer of its own to overwrite.
    if (av_frame_make_writable(input_.get()) < 0) return false;
    if (!scaler_.Convert(source, *input_)) return false;
    input_->pts = source.pts;
    // The picture is reused, so NONE also clears the key-frame request of an earlier call.
    input_->pict_type = keyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    input_->key_frame = keyFrame ? 1 : 0;

    int sent = avcodec_send_frame(context_.get(), input_.get());
    if (sent < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE];
        std::printf("Send frame(s) %s\n", video::ErrorName(sent, text));
        return false;
    }
    // One frame may yield no packet or several. The packet is unreferenced after each call, so
    // deliver must take its own reference to keep the data.
    while (avcodec_receive_packet(context_.get(), packet_.get()) == 0) {
        deliver(*packet_);
        av_packet_unref(packet_.get());
    }
    return true;
}

}  // namespace quentava::picturepack
