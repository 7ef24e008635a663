#include "testing/rtmp_server/raw_media_feeder.h"

#include <fstream>
#include <iterator>

namespace qovix {
namespace testing {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Offset of the next 00 00 01 at or after `from`, or npos.
size_t nextStartCode(const std::string& data, size_t from) {
  for (size_t i = from; i + 2 < data.size(); ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
  return std::string::npos;
}

constexpr int kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                              22050, 16000, 12000, 11025, 8000,  7350};

}  // namespace

std::vector<RawMediaFrame> loadAnnexBFrames(const std::string& path, int fps) {
  const std::string data = readFile(path);
  std::vector<RawMediaFrame> frames;
  size_t unit = nextStartCode(data, 0);
  size_t frame_begin = unit == std::string::npos ? std::string::npos : 0;
  bool frame_has_slice = false;
  bool frame_key = false;
  const auto finish = [&](size_t end) {
    if (frame_begin == std::string::npos || end <= frame_begin || !frame_has_slice) return;
    RawMediaFrame frame;
    frame.bytes = data.substr(frame_begin, end - frame_begin);
    frame.video = true;
    frame.key = frame_key;
    frame.pts = static_cast<uint32_t>(frames.size() * 1000 / static_cast<size_t>(fps));
    frames.push_back(std::move(frame));
    frame_begin = end;
    frame_has_slice = false;
    frame_key = false;
  };
  while (unit != std::string::npos && unit + 3 < data.size()) {
    // The unit's own start, with a leading zero of a 4-byte start code.
    const size_t begin = unit > 0 && data[unit - 1] == 0 ? unit - 1 : unit;
    const int type = static_cast<uint8_t>(data[unit + 3]) & 0x1F;
    const bool slice = type == 1 || type == 5;
    const bool first_slice = slice && unit + 4 < data.size() && (data[unit + 4] & 0x80) != 0;
    if (frame_has_slice && (type == 9 || type == 7 || type == 8 || type == 6 || first_slice)) {
      finish(begin);
    }
    if (slice) frame_has_slice = true;
    if (type == 5) frame_key = true;
    unit = nextStartCode(data, unit + 3);
  }
  finish(data.size());
  return frames;
}

std::vector<RawMediaFrame> loadAdtsFrames(const std::string& path) {
  const std::string data = readFile(path);
  std::vector<RawMediaFrame> frames;
  size_t offset = 0;
  uint64_t samples = 0;
  while (offset + 7 <= data.size()) {
    const auto byte = [&](size_t i) {
      return static_cast<uint32_t>(static_cast<uint8_t>(data[offset + i]));
    };
    if (byte(0) != 0xFF || (byte(1) & 0xF0) != 0xF0) break;
    const size_t length = ((byte(3) & 3) << 11) | (byte(4) << 3) | (byte(5) >> 5);
    const uint32_t index = (byte(2) >> 2) & 0xF;
    if (length < 7 || offset + length > data.size() || index >= 13) break;
    RawMediaFrame frame;
    frame.bytes = data.substr(offset, length);
    frame.pts = static_cast<uint32_t>(samples * 1000 / static_cast<uint64_t>(kAdtsRates[index]));
    frames.push_back(std::move(frame));
    samples += 1024;
    offset += length;
  }
  return frames;
}

std::vector<RawMediaFrame> mergeByPts(const std::vector<RawMediaFrame>& video,
                                      const std::vector<RawMediaFrame>& audio) {
  std::vector<RawMediaFrame> out;
  size_t v = 0;
  size_t a = 0;
  while (v < video.size() || a < audio.size()) {
    if (a >= audio.size() || (v < video.size() && video[v].pts <= audio[a].pts)) {
      out.push_back(video[v++]);
    } else {
      out.push_back(audio[a++]);
    }
  }
  return out;
}

}  // namespace testing
}  // namespace qovix
