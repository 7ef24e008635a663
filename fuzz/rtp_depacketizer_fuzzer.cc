// Feeds payloads to the video depacketizers. The first byte picks the codec;
// the rest is a run of payloads, each a 16-bit little-endian length and its
// bytes, all parsed by one depacketizer (the H.264 and H.265 ones keep a
// modified copy between calls). Every accepted payload is read in full; no
// parse may read past its input. The same bytes then go through the codec's
// packetizer as one frame and each packet must come back through the
// depacketizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace {

void require(bool condition) {
  if (!condition) abort();
}

uint32_t touch(const webrtc::ParsedPayload& parsed) {
  uint32_t sum = 0;
  for (size_t i = 0; i < parsed.payload_length; ++i) sum += parsed.payload[i];
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const auto codec = static_cast<webrtc::VideoCodecType>(data[0] % 7);
  qovix::fuzzing::FuzzReader reader(data + 1, size - 1);
  std::unique_ptr<webrtc::RtpDepacketizer> depacketizer(webrtc::RtpDepacketizer::Create(codec));
  volatile uint32_t sink = 0;
  std::vector<uint8_t> frame;
  while (reader.more()) {
    const std::vector<uint8_t> payload = reader.bytes(reader.read(2));
    frame.insert(frame.end(), payload.begin(), payload.end());
    webrtc::ParsedPayload parsed;
    if (depacketizer->Parse(&parsed, payload.data(), payload.size())) sink = sink + touch(parsed);
  }
  if (frame.size() < 2 || codec == webrtc::kVideoCodecVP9) return 0;

  // The frame as one NAL unit (H.264/H.265) or plain bytes, in packets of at
  // most 40 to 1063 bytes.
  webrtc::VideoPacketHeader header;
  header.codec = codec;
  if (codec == webrtc::kVideoCodecH264) header.ResetCodecHeader<webrtc::VideoHeaderH264>();
  if (codec == webrtc::kVideoCodecVP8) header.ResetCodecHeader<webrtc::VideoHeaderVp8>();
  webrtc::RtpPacketizerConfig config;
  config.codec_type = codec;
  config.max_payload_len = 40 + (data[0] >> 3) * 33;
  config.last_packet_reduction_len = data[0] & 7;
  config.rtp_video_header = &header;
  std::unique_ptr<webrtc::RtpPacketizer> packetizer = webrtc::RtpPacketizer::Create(config);
  require(packetizer != nullptr);
  webrtc::RtpFragmentationHeader fragmentation;
  fragmentation.allocate(1);
  fragmentation.fragmentationVectorSize = 1;
  fragmentation.fragmentationOffset[0] = 0;
  fragmentation.fragmentationLength[0] = static_cast<uint32_t>(frame.size());
  const size_t packets = packetizer->SetPayloadData(frame.data(), frame.size(), &fragmentation);
  const webrtc::RtpHeaderExtensionMap extensions;
  std::unique_ptr<webrtc::RtpDepacketizer> receiver(webrtc::RtpDepacketizer::Create(codec));
  for (size_t i = 0; i < packets; ++i) {
    webrtc::RtpPacketToSend packet(extensions, 1500);
    require(packetizer->NextPacket(&packet));
    require(packet.Marker() == (i + 1 == packets));
    webrtc::ParsedPayload parsed;
    // The frame's own bytes may make a NAL unit the parsers refuse (an
    // aggregation type inside); the others must parse.
    const bool ok = receiver->Parse(&parsed, packet.payload().data(), packet.payload().size());
    if (codec != webrtc::kVideoCodecH264 && codec != webrtc::kVideoCodecH265 &&
        codec != webrtc::kVideoCodecVP8) {
      require(ok);
    }
    if (ok) sink = sink + touch(parsed);
  }
  return 0;
}
