#include "tests/support/streams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "common/atomic_file.h"

namespace quentava::test {

std::vector<Bytes> SplitAccessUnits(AVCodecID codec, const Bytes& stream) {
    std::vector<Bytes> units;
    video::ParserPtr parser(av_parser_init(codec));
    const AVCodec* decoder = avcodec_find_decoder(codec);
    video::CodecContextPtr context(avcodec_alloc_context3(decoder));
    if (!parser || !context) return units;
    // The parser may read past its input: give it a padded copy.
    Bytes padded(stream);
    padded.resize(stream.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const uint8_t* at = padded.data();
    int left = static_cast<int>(stream.size());
    for (;;) {
        uint8_t* out = nullptr;
        int outSize = 0;
        int used = av_parser_parse2(parser.get(), context.get(), &out, &outSize, at, left,
                                    AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
        if (outSize > 0) units.emplace_back(out, out + outSize);
        if (left == 0) {
            if (outSize == 0) break;
            continue;
        }
        at += used;
        left -= used;
    }
    return units;
}

bool RunFfmpeg(const std::string& arguments) {
    std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments;
    return std::system(command.c_str()) == 0;
}

std::vector<video::FramePtr> ReadRawPictures(const std::filesystem::path& file, int width,
                                             int height) {
    std::vector<video::FramePtr> pictures;
    std::optional<std::string> bytes = ReadWholeFile(file);
    if (!bytes) return pictures;
    size_t luma = static_cast<size_t>(width) * height;
    size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    size_t size = luma + 2 * chroma;
    for (size_t at = 0; at + size <= bytes->size(); at += size) {
        video::FramePtr picture(av_frame_alloc());
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = width;
        picture->height = height;
        if (av_frame_get_buffer(picture.get(), 0) < 0) break;
        const char* from = bytes->data() + at;
        for (int plane = 0; plane < 3; ++plane) {
            int w = plane == 0 ? width : (width + 1) / 2;
            int h = plane == 0 ? height : (height + 1) / 2;
            for (int y = 0; y < h; ++y) {
                std::copy_n(from, w, picture->data[plane] + y * picture->linesize[plane]);
                from += w;
            }
        }
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

bool BeginsWithSps(const Bytes& unit) {
    return unit.size() > 5 && unit[0] == 0 && unit[1] == 0 && unit[2] == 0 && unit[3] == 1 &&
           (unit[4] & 0x1F) == 7;
}

}  // namespace quentava::test
