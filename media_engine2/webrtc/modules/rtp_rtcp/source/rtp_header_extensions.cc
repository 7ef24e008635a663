#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"

#include <cstring>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"

namespace webrtc {

bool TransmissionTimeOffset::Parse(rtc::ArrayView<const uint8_t> data, int32_t* rtp_time) {
  if (data.size() != kValueSizeBytes) return false;
  const uint32_t raw = ReadBigEndian24(data.data());
  // Sign-extend the 24-bit value.
  *rtp_time = static_cast<int32_t>(raw << 8) >> 8;
  return true;
}

bool TransmissionTimeOffset::Write(rtc::ArrayView<uint8_t> data, int32_t rtp_time) {
  if (data.size() != kValueSizeBytes) return false;
  WriteBigEndian24(data.data(), static_cast<uint32_t>(rtp_time));
  return true;
}

bool AudioLevelIndication::Parse(rtc::ArrayView<const uint8_t> data, bool* voice_activity,
                                 uint8_t* audio_level) {
  if (data.size() != kValueSizeBytes) return false;
  *voice_activity = (data[0] & 0x80) != 0;
  *audio_level = data[0] & 0x7F;
  return true;
}

bool AudioLevelIndication::Write(rtc::ArrayView<uint8_t> data, bool voice_activity,
                                 uint8_t audio_level) {
  if (data.size() != kValueSizeBytes || audio_level > 0x7F) return false;
  data[0] = static_cast<uint8_t>((voice_activity ? 0x80 : 0x00) | audio_level);
  return true;
}

bool AbsoluteSendTime::Parse(rtc::ArrayView<const uint8_t> data, uint32_t* time_24bits) {
  if (data.size() != kValueSizeBytes) return false;
  *time_24bits = ReadBigEndian24(data.data());
  return true;
}

bool AbsoluteSendTime::Write(rtc::ArrayView<uint8_t> data, uint32_t time_24bits) {
  if (data.size() != kValueSizeBytes) return false;
  WriteBigEndian24(data.data(), time_24bits);
  return true;
}

bool VideoOrientation::Parse(rtc::ArrayView<const uint8_t> data, int32_t* rotation) {
  if (data.size() != kValueSizeBytes) return false;
  *rotation = (data[0] & 0x03) * 90;
  return true;
}

bool VideoOrientation::Write(rtc::ArrayView<uint8_t> data, int32_t rotation) {
  if (data.size() != kValueSizeBytes) return false;
  uint8_t quarter_turns = 0;
  if (rotation == 90) quarter_turns = 1;
  if (rotation == 180) quarter_turns = 2;
  if (rotation == 270) quarter_turns = 3;
  data[0] = quarter_turns;
  return true;
}

bool TransportSequenceNumber::Parse(rtc::ArrayView<const uint8_t> data, uint16_t* value) {
  if (data.size() != kValueSizeBytes) return false;
  *value = ReadBigEndian16(data.data());
  return true;
}

bool TransportSequenceNumber::Write(rtc::ArrayView<uint8_t> data, uint16_t value) {
  if (data.size() != kValueSizeBytes) return false;
  WriteBigEndian16(data.data(), value);
  return true;
}

bool PlayoutDelayLimits::Parse(rtc::ArrayView<const uint8_t> data, VideoPlayoutDelay* delay) {
  if (data.size() != kValueSizeBytes) return false;
  const uint32_t raw = ReadBigEndian24(data.data());
  const int32_t min_units = static_cast<int32_t>(raw >> 12);
  const int32_t max_units = static_cast<int32_t>(raw & 0xFFF);
  if (max_units < min_units) return false;
  delay->min_ms = min_units * kGranularityMs;
  delay->max_ms = max_units * kGranularityMs;
  return true;
}

bool PlayoutDelayLimits::Write(rtc::ArrayView<uint8_t> data, const VideoPlayoutDelay& delay) {
  if (data.size() != kValueSizeBytes || !InRange(delay.min_ms) || !InRange(delay.max_ms)) {
    return false;
  }
  const uint32_t min_units = static_cast<uint32_t>(delay.min_ms / kGranularityMs);
  const uint32_t max_units = static_cast<uint32_t>(delay.max_ms / kGranularityMs);
  WriteBigEndian24(data.data(), min_units << 12 | max_units);
  return true;
}

bool VideoContentTypeExtension::Parse(rtc::ArrayView<const uint8_t> data, uint8_t* content_type) {
  if (data.size() != kValueSizeBytes || data[0] >= 64) return false;
  *content_type = data[0];
  return true;
}

bool VideoContentTypeExtension::Write(rtc::ArrayView<uint8_t> data, uint8_t content_type) {
  if (data.size() != kValueSizeBytes) return false;
  data[0] = content_type;
  return true;
}

bool VideoTimingExtension::Parse(rtc::ArrayView<const uint8_t> data, VideoPacketTiming* timing) {
  size_t offset;
  uint8_t flags;
  if (data.size() == kValueSizeBytes) {
    flags = data[0];
    offset = 1;
  } else if (data.size() == kValueSizeBytes - 1) {
    flags = 0;
    offset = 0;
  } else {
    return false;
  }
  const uint8_t* p = data.data() + offset;
  timing->flags = flags;
  timing->encode_start_delta_ms = ReadBigEndian16(p);
  timing->encode_finish_delta_ms = ReadBigEndian16(p + 2);
  timing->packetization_finish_delta_ms = ReadBigEndian16(p + 4);
  timing->pacer_exit_delta_ms = ReadBigEndian16(p + 6);
  timing->network_timestamp_delta_ms = ReadBigEndian16(p + 8);
  timing->network2_timestamp_delta_ms = ReadBigEndian16(p + 10);
  return true;
}

bool VideoTimingExtension::Write(rtc::ArrayView<uint8_t> data, const VideoPacketTiming& timing) {
  if (data.size() != kValueSizeBytes) return false;
  uint8_t* p = data.data();
  p[0] = timing.flags;
  WriteBigEndian16(p + kEncodeStartDeltaOffset, timing.encode_start_delta_ms);
  WriteBigEndian16(p + kEncodeFinishDeltaOffset, timing.encode_finish_delta_ms);
  WriteBigEndian16(p + kPacketizationFinishDeltaOffset, timing.packetization_finish_delta_ms);
  WriteBigEndian16(p + kPacerExitDeltaOffset, timing.pacer_exit_delta_ms);
  WriteBigEndian16(p + kNetworkTimestampDeltaOffset, timing.network_timestamp_delta_ms);
  WriteBigEndian16(p + kNetwork2TimestampDeltaOffset, timing.network2_timestamp_delta_ms);
  return true;
}

bool VideoTimingExtension::Write(rtc::ArrayView<uint8_t> data, uint16_t delta_ms, uint8_t offset) {
  if (data.size() != kValueSizeBytes || offset + size_t{2} > data.size()) return false;
  WriteBigEndian16(data.data() + offset, delta_ms);
  return true;
}

bool BaseRtpStringExtension::Parse(rtc::ArrayView<const uint8_t> data, std::string* text) {
  if (data.empty() || data[0] == 0) return false;
  const char* chars = reinterpret_cast<const char*>(data.data());
  const void* zero = memchr(chars, 0, data.size());
  const size_t length =
      zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - chars) : data.size();
  text->assign(chars, length);
  return true;
}

bool BaseRtpStringExtension::Parse(rtc::ArrayView<const uint8_t> data,
                                   StringExtensionValue* value) {
  if (data.empty() || data[0] == 0 || data.size() > StringExtensionValue::kMaxSize) return false;
  memcpy(value->data, data.data(), data.size());
  if (data.size() < StringExtensionValue::kMaxSize) value->data[data.size()] = 0;
  value->size = static_cast<uint8_t>(data.size());
  return true;
}

bool BaseRtpStringExtension::Write(rtc::ArrayView<uint8_t> data, const std::string& text) {
  if (text.size() > kMaxValueSizeBytes || data.size() != text.size()) return false;
  if (!text.empty()) memcpy(data.data(), text.data(), text.size());
  return true;
}

bool BaseRtpUint32Extension::Parse(rtc::ArrayView<const uint8_t> data, uint32_t* value) {
  if (data.size() != kValueSizeBytes) return false;
  *value = ReadBigEndian32(data.data());
  return true;
}

bool BaseRtpUint32Extension::Write(rtc::ArrayView<uint8_t> data, uint32_t value) {
  if (data.size() != kValueSizeBytes) return false;
  WriteBigEndian32(data.data(), value);
  return true;
}

bool VideoMetadataEndToEndTime::Parse(rtc::ArrayView<const uint8_t> data, uint64_t* time1,
                                      uint64_t* time2, uint64_t* time3) {
  if (data.size() < kValueSizeBytes) return false;
  *time1 = ReadBigEndian64(data.data());
  *time2 = ReadBigEndian64(data.data() + 8);
  *time3 = ReadBigEndian64(data.data() + 16);
  return true;
}

bool VideoMetadataEndToEndTime::Write(rtc::ArrayView<uint8_t> data, uint64_t time1, uint64_t time2,
                                      uint64_t time3) {
  if (data.size() != kValueSizeBytes) return false;
  WriteBigEndian64(data.data(), time1);
  WriteBigEndian64(data.data() + 8, time2);
  WriteBigEndian64(data.data() + 16, time3);
  return true;
}

}  // namespace webrtc
