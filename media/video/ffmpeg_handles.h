// Owning handles for the FFmpeg objects the video modules keep.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "common/c_handle.h"

namespace quentava::video {

using FramePtr = CHandleByAddress<AVFrame, av_frame_free>;
using PacketPtr = CHandleByAddress<AVPacket, av_packet_free>;
using CodecContextPtr = CHandleByAddress<AVCodecContext, avcodec_free_context>;
using ParserPtr = CHandle<AVCodecParserContext, av_parser_close>;
using InputPtr = CHandleByAddress<AVFormatContext, avformat_close_input>;
using ScalerPtr = CHandle<SwsContext, sws_freeContext>;

// A new reference to the picture (no pixels are copied), or null.
inline FramePtr Reference(const AVFrame* frame) {
    return FramePtr(frame != nullptr ? av_frame_clone(frame) : nullptr);
}

// FFmpeg's message for an error number.
inline const char* ErrorName(int error, char (&buffer)[AV_ERROR_MAX_STRING_SIZE]) {
    return av_make_error_string(buffer, sizeof buffer, error);
}

}  // namespace quentava::video
