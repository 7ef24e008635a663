// Arbitrary bytes as an encoder's Annex-B H.264 and ADTS AAC output, cut into
// units and frames and turned into FLV tag bodies. Every unit and frame must
// lie inside the input, each step must move on, and the tags must hold what
// they were built from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtmp_streaming_kit/src/rtmp_sender/srs_raw_codec.h"
#include "rtmp_streaming_kit/src/rtmp_sender/srs_stream.h"

namespace {

using qovix::rtmp::AacFrameInfo;
using qovix::rtmp::SrsRawAacStream;
using qovix::rtmp::SrsRawH264Stream;
using qovix::rtmp::SrsStream;

bool inside(const char* part, int part_size, const std::string& whole) {
  return part_size >= 0 && part >= whole.data() &&
         part + part_size <= whole.data() + static_cast<ptrdiff_t>(whole.size());
}

void h264(std::string input) {
  SrsStream stream;
  if (stream.initialize(&input[0], static_cast<int>(input.size())) != 0) return;
  SrsRawH264Stream framer;
  std::string sps, pps;
  while (!stream.empty()) {
    const int before = stream.pos();
    char* unit = nullptr;
    int size = 0;
    if (framer.nextAnnexBUnit(&stream, &unit, &size) != 0) return;
    if (!inside(unit, size, input) || stream.pos() <= before) std::abort();
    if (size == 0) continue;
    const uint8_t first = static_cast<uint8_t>(unit[0]);
    if (framer.isSpsUnit(first)) framer.takeSps(unit, size, &sps);
    if (framer.isPpsUnit(first)) framer.takePps(unit, size, &pps);
    std::string record;
    if (framer.buildAvcConfigRecord(sps, pps, &record) == 0 &&
        record.size() != 11 + sps.size() + pps.size()) {
      std::abort();
    }
    std::string prefixed, tag;
    if (framer.lengthPrefixUnit(unit, size, &prefixed) != 0) std::abort();
    framer.buildVideoTag(prefixed, 1, 1, 0, 0, &tag);
    if (tag.size() != 5 + 4 + static_cast<size_t>(size)) std::abort();
  }
}

void aac(std::string input) {
  SrsStream stream;
  if (stream.initialize(&input[0], static_cast<int>(input.size())) != 0) return;
  SrsRawAacStream framer;
  while (!stream.empty()) {
    const int before = stream.pos();
    char* frame = nullptr;
    int size = 0;
    AacFrameInfo info;
    if (framer.nextAdtsFrame(&stream, &frame, &size, &info) != 0) return;
    if (!inside(frame, size, input) || stream.pos() < before + 7 ||
        stream.pos() - before != info.frameLength) {
      std::abort();
    }
    std::string config, tag;
    if (framer.buildAudioSpecificConfig(info, &config) == 0 && config.size() != 2) std::abort();
    if (framer.buildAudioTag(frame, size, info, &tag) != 0 ||
        tag.size() != 2 + static_cast<size_t>(size)) {
      std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 16) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    aac(input);
  } else {
    h264(input);
  }
  return 0;
}
