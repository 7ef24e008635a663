// Encoded frames through the encoder-side H.264 parser and rewriter: each
// frame is parsed, then copied out into a bounded buffer and indexed, with
// one parser across the frames so that reference tracking sees a stream.
// Input: target width (2 bytes), target height (2), output slack (2), then
// frames as a 2-byte length followed by that many bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/internal_parser_h264.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  qovix::fuzzing::FuzzReader reader(data, size);
  webrtc::h264_parser::InternalParserH264 parser;
  const int width = static_cast<int>(reader.read(2) & 0x3FFF);
  const int height = static_cast<int>(reader.read(2) & 0x3FFF);
  const size_t slack = reader.read(2) & 0x3FF;
  int32_t frame_id = 0;
  while (reader.more()) {
    const std::vector<uint8_t> frame = reader.bytes(reader.read(2));
    if (frame.empty()) continue;
    parser.SetTargetSize(width, height);
    if (parser.ParseFrame(frame.data(), frame.size()) != 0) continue;
    parser.FirstSliceType();
    std::vector<uint8_t> out(frame.size() + slack);
    const int64_t written =
        parser.CopyFrame(out.data(), out.size(), frame.data(), frame.size(), frame_id++);
    if (written > 0) parser.BuildNaluIndex(out.data(), static_cast<size_t>(written));
    parser.FirstReferenceId();
  }
  return 0;
}
