#include "sek_sdk/src/engine_adapter/base/audio_frame_splitter.h"

#include <cstring>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "sek_sdk/src/engine_adapter/base/audio_codec_tables.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {

namespace {

constexpr size_t kHeaderSize = 3;
constexpr size_t kRtpHeaderSize = 12;
// The level byte and the 32-bit timestamp of a raw media frame.
constexpr size_t kRawPrefixSize = 5;

}  // namespace

::rtc::SharedByteBuffer buildAudioRtp(const IncomingAudioPacket& packet, uint32_t ssrc,
                                      uint16_t sequence, uint32_t timestamp, int level,
                                      const uint8_t* frame, size_t length) {
  const bool raw = packet.payloadType == kRawAudioPayloadType;
  const size_t prefix = raw ? kRawPrefixSize : 0;
  ::rtc::SharedByteBuffer rtp(kRtpHeaderSize + prefix + length);
  uint8_t* out = rtp.MutableData();
  out[0] = 0x80;
  out[1] = static_cast<uint8_t>(packet.payloadType & 0x7F);
  webrtc::WriteBigEndian16(out + 2, sequence);
  webrtc::WriteBigEndian32(out + 4, timestamp);
  webrtc::WriteBigEndian32(out + 8, ssrc);
  uint8_t* body = out + kRtpHeaderSize;
  if (raw) {
    // Raw media frames carry their level and timestamp in front.
    body[0] = static_cast<uint8_t>(level);
    for (int k = 0; k < 4; ++k) body[1 + k] = static_cast<uint8_t>((timestamp >> (8 * k)) & 0xFF);
  }
  if (length != 0) std::memcpy(body + prefix, frame, length);
  return rtp;
}

std::vector<::rtc::SharedByteBuffer> AudioFrameSplitter::split(const IncomingAudioPacket& packet,
                                                               uint32_t ssrc,
                                                               const FrameHook& hook) {
  std::vector<::rtc::SharedByteBuffer> out;
  auto build = [&](uint16_t sequence, uint32_t timestamp, int level, const uint8_t* frame,
                   size_t length) {
    out.push_back(buildAudioRtp(packet, ssrc, sequence, timestamp, level, frame, length));
    if (hook) hook(frame, length);
  };
  // Every length below comes from the declared payload length, so it must
  // cover the header and stay within the bytes actually held.
  if (packet.payloadLength < kHeaderSize || packet.payloadLength > packet.payload.size()) {
    commons::log(commons::kLogWarning, "%s: Wrong audio packet format: payload length %u of %zu",
                 "[ANSrc]", static_cast<unsigned>(packet.payloadLength), packet.payload.size());
    return out;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(packet.payload.data());
  const int frames = data[2] >> 4;
  const int repeated = data[2] & 0x0F;
  if (frames == 0) {
    commons::log(commons::kLogWarning, "%s: Wrong audio packet format: frame count is 0",
                 "[ANSrc]");
    return out;
  }
  size_t remaining = packet.payloadLength - kHeaderSize;
  size_t pos = kHeaderSize;
  const bool raw = packet.payloadType == kRawAudioPayloadType;
  if (frames == 1) {
    const int level = raw ? (static_cast<int8_t>(data[0]) >> 1) : 0;
    build(packet.sequenceNumber, packet.timestamp, level, data + pos, remaining);
    return out;
  }
  const uint32_t frame_length = static_cast<uint32_t>(samplesPerPacket(packet.payloadType));
  uint32_t timestamp = packet.timestamp;
  // A packet that repeats frames carries one new frame, numbered by the
  // packet: its frames go back from that number, whatever was lost before
  // (a running count would number them wrong after every lost packet,
  // which is when repeats are sent).
  uint16_t numbered = static_cast<uint16_t>(packet.sequenceNumber - (frames - 1));
  const int level = raw ? data[0] : 0;
  while (remaining != 0) {
    const size_t length = data[pos];
    if (remaining <= length) {
      commons::log(commons::kLogWarning, "%s: Wrong audio packet format: data lost", "[ANSrc]");
      break;
    }
    const uint16_t sequence = repeated == 0 ? frame_sequence_.fetch_add(1) : numbered++;
    build(sequence, timestamp, level, data + pos + 1, length);
    remaining -= length + 1;
    pos += length + 1;
    timestamp += frame_length;
  }
  return out;
}

}  // namespace rtc
}  // namespace qovix
