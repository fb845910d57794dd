// Encoded test streams: access units split out of an Annex B byte stream, and streams and raw
// pictures made by the ffmpeg program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "media/video/ffmpeg_handles.h"

namespace quentava::test {

using Bytes = std::vector<uint8_t>;

// The access units of an H.264 or H.265 byte stream, in order.
std::vector<Bytes> SplitAccessUnits(AVCodecID codec, const Bytes& stream);

// Runs the ffmpeg program with these arguments (quiet, overwriting); true when it succeeded.
bool RunFfmpeg(const std::string& arguments);

// The planes of every YUV420P picture in a raw file of that size, as pictures.
std::vector<video::FramePtr> ReadRawPictures(const std::filesystem::path& file, int width,
                                             int height);

// The first bytes of an H.264 access unit that opens with a sequence parameter set.
bool BeginsWithSps(const Bytes& unit);

}  // namespace quentava::test
