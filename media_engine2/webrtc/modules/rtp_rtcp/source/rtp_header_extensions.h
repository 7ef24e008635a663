#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSIONS_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSIONS_H_

// Value formats of the header-extension kinds. Each kind has its type, URI
// and static Parse/ValueSize/Write over the element's value bytes; packets
// use them through RtpPacket::GetExtension<Kind> and SetExtension<Kind>:
//
//   packet.SetExtension<TransportSequenceNumber>(seq);
//   uint16_t seq;
//   if (packet.GetExtension<TransportSequenceNumber>(&seq)) ...
//
// Multi-byte values are big-endian. A Parse that fails leaves its outputs
// alone; a Write that fails answers false.

#include <cstddef>
#include <cstdint>
#include <string>

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/rtc_base/array_view.h"
#include "media_engine2/webrtc/rtc_base/received_packet_header.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"

namespace webrtc {

// Signed 24-bit offset in RTP timestamp units.
class TransmissionTimeOffset {
 public:
  static constexpr RtpExtensionType kType = kRtpExtensionTransmissionTimeOffset;
  static constexpr uint8_t kValueSizeBytes = 3;
  static constexpr char kUri[] = "urn:ietf:params:rtp-hdrext:toffset";

  static bool Parse(rtc::ArrayView<const uint8_t> data, int32_t* rtp_time);
  static size_t ValueSize(int32_t) { return kValueSizeBytes; }
  // Stores the low 24 bits.
  static bool Write(rtc::ArrayView<uint8_t> data, int32_t rtp_time);
};

// Bit 7 voice activity, bits 6-0 the level in -dBov (0-127).
class AudioLevelIndication {
 public:
  static constexpr RtpExtensionType kType = kRtpExtensionAudioLevel;
  static constexpr uint8_t kValueSizeBytes = 1;
  static constexpr char kUri[] = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";

  static bool Parse(rtc::ArrayView<const uint8_t> data, bool* voice_activity, uint8_t* audio_level);
  // 0 (nothing can be written) for a level above 127.
  static size_t ValueSize(bool, uint8_t audio_level) {
    return audio_level > 0x7F ? 0 : kValueSizeBytes;
  }
  // False for a level above 127.
  static bool Write(rtc::ArrayView<uint8_t> data, bool voice_activity, uint8_t audio_level);
};

// Unsigned 24-bit 6.18 fixed-point seconds.
class AbsoluteSendTime {
 public:
  static constexpr RtpExtensionType kType = kRtpExtensionAbsoluteSendTime;
  static constexpr uint8_t kValueSizeBytes = 3;
  static constexpr char kUri[] = "urn:webrtc:experiments:rtp-hdrext:abs-send-time";

  static bool Parse(rtc::ArrayView<const uint8_t> data, uint32_t* time_24bits);
  static size_t ValueSize(uint32_t) { return kValueSizeBytes; }
  static bool Write(rtc::ArrayView<uint8_t> data, uint32_t time_24bits);

  // The value of a time in milliseconds: low 24 bits of ((ms << 18) + 500) / 1000.
  static uint32_t MsTo24Bits(int64_t time_ms) {
    return static_cast<uint32_t>(((time_ms << 18) + 500) / 1000) & 0x00FFFFFF;
  }
};

// One byte; the low two bits are the rotation in quarter turns.
class VideoOrientation {
 public:
  static constexpr RtpExtensionType kType = kRtpExtensionVideoRotation;
  static constexpr uint8_t kValueSizeBytes = 1;
  static constexpr char kUri[] = "urn:3gpp:video-orientation";

  // Rotation in degrees: 0, 90, 180 or 270.
  static bool Parse(rtc::ArrayView<const uint8_t> data, int32_t* rotation);
  static size_t ValueSize(int32_t) { return kValueSizeBytes; }
  // 90, 180 and 270 are written as such; every other value as 0.
  static bool Write(rtc::ArrayView<uint8_t> data, int32_t rotation);
};

class TransportSequenceNumber {
 public:
  static constexpr RtpExtensionType kType = kRtpExtensionTransportSequenceNumber;
  static constexpr uint8_t kValueSizeBytes = 2;
  static constexpr char kUri[] =
      "urn:ietf:params:draft-holmer-rmcat-transport-wide-cc-extensions-01";

  static bool Parse(rtc::ArrayView<const uint8_t> data, uint16_t* value);
  static size_t ValueSize(uint16_t) { return kValueSizeBytes; }
  static bool Write(rtc::ArrayView<uint8_t> data, uint16_t value);
};

// Minimum (high 12 bits) and maximum (low 12 bits) playout delay in 10 ms
// units.
class PlayoutDelayLimits {
 public:
  static constexpr RtpExtensionType kType = kRtpExtensionPlayoutDelay;
  static constexpr uint8_t kValueSizeBytes = 3;
  static constexpr char kUri[] = "urn:webrtc:experiments:rtp-hdrext:playout-delay";
  static constexpr int32_t kGranularityMs = 10;
  static constexpr int32_t kMaxMs = 0xFFF * kGranularityMs;

  // In milliseconds; fails when the maximum is below the minimum.
  static bool Parse(rtc::ArrayView<const uint8_t> data, VideoPlayoutDelay* delay);
  // 0 (nothing can be written) for a value outside 0-kMaxMs.
  static size_t ValueSize(const VideoPlayoutDelay& delay) {
    return InRange(delay.min_ms) && InRange(delay.max_ms) ? kValueSizeBytes : 0;
  }
  // False for a value outside 0-kMaxMs (it would spill into the other half).
  static bool Write(rtc::ArrayView<uint8_t> data, const VideoPlayoutDelay& delay);

 private:
  static bool InRange(int32_t ms) { return ms >= 0 && ms <= kMaxMs; }
};

// Named with a suffix: VideoContentType is the one-byte value type itself.
class VideoContentTypeExtension {
 public:
  static constexpr RtpExtensionType kType = kRtpExtensionVideoContentType;
  static constexpr uint8_t kValueSizeBytes = 1;
  static constexpr char kUri[] = "urn:webrtc:experiments:rtp-hdrext:video-content-type";

  // Fails for a value of 64 or more.
  static bool Parse(rtc::ArrayView<const uint8_t> data, uint8_t* content_type);
  static size_t ValueSize(uint8_t) { return kValueSizeBytes; }
  static bool Write(rtc::ArrayView<uint8_t> data, uint8_t content_type);
};

// Flags, then six 16-bit deltas in ms from the capture time.
class VideoTimingExtension {
 public:
  static constexpr RtpExtensionType kType = kRtpExtensionVideoTiming;
  static constexpr uint8_t kValueSizeBytes = 13;
  static constexpr char kUri[] = "urn:webrtc:experiments:rtp-hdrext:video-timing";
  // Value offsets of the deltas that are rewritten in place.
  static constexpr uint8_t kEncodeStartDeltaOffset = 1;
  static constexpr uint8_t kEncodeFinishDeltaOffset = 3;
  static constexpr uint8_t kPacketizationFinishDeltaOffset = 5;
  static constexpr uint8_t kPacerExitDeltaOffset = 7;
  static constexpr uint8_t kNetworkTimestampDeltaOffset = 9;
  static constexpr uint8_t kNetwork2TimestampDeltaOffset = 11;

  // Also reads the older 12-byte form without flags (flags read as 0).
  static bool Parse(rtc::ArrayView<const uint8_t> data, VideoPacketTiming* timing);
  static size_t ValueSize(const VideoPacketTiming&) { return kValueSizeBytes; }
  static bool Write(rtc::ArrayView<uint8_t> data, const VideoPacketTiming& timing);
  // Rewrites the delta at value offset `offset` of a 13-byte value.
  static bool Write(rtc::ArrayView<uint8_t> data, uint16_t delta_ms, uint8_t offset);
};

// Text of 1-16 bytes without terminator, shared by the three SDES kinds.
class BaseRtpStringExtension {
 public:
  static constexpr size_t kMaxValueSizeBytes = StringExtensionValue::kMaxSize;

  // Stops at the first zero byte. Fails on an empty value or a leading zero.
  static bool Parse(rtc::ArrayView<const uint8_t> data, std::string* text);
  // As above; a value longer than 16 bytes (two-byte form) reads as absent.
  static bool Parse(rtc::ArrayView<const uint8_t> data, StringExtensionValue* value);
  // 0 (nothing can be written) for a text longer than 16 bytes.
  static size_t ValueSize(const std::string& text) {
    return text.size() > kMaxValueSizeBytes ? 0 : text.size();
  }
  // False for a text longer than 16 bytes.
  static bool Write(rtc::ArrayView<uint8_t> data, const std::string& text);
};

class RtpStreamId : public BaseRtpStringExtension {
 public:
  static constexpr RtpExtensionType kType = kRtpExtensionRtpStreamId;
  static constexpr char kUri[] = "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id";
};

class RepairedRtpStreamId : public BaseRtpStringExtension {
 public:
  static constexpr RtpExtensionType kType = kRtpExtensionRepairedRtpStreamId;
  static constexpr char kUri[] = "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id";
};

class MediaId : public BaseRtpStringExtension {
 public:
  static constexpr RtpExtensionType kType = kRtpExtensionMid;
  static constexpr char kUri[] = "urn:ietf:params:rtp-hdrext:sdes:mid";
};

// Can be registered; nothing reads or writes its value.
class GenericFrameDescriptor {
 public:
  static constexpr RtpExtensionType kType = kRtpExtensionGenericFrameDescriptor;
  static constexpr char kUri[] =
      "http://www.webrtc.org/experiments/rtp-hdrext/generic-frame-descriptor-00";
};

// A 32-bit value shared by the system's two 4-byte kinds.
class BaseRtpUint32Extension {
 public:
  static constexpr uint8_t kValueSizeBytes = 4;

  static bool Parse(rtc::ArrayView<const uint8_t> data, uint32_t* value);
  static size_t ValueSize(uint32_t) { return kValueSizeBytes; }
  static bool Write(rtc::ArrayView<uint8_t> data, uint32_t value);
};

class VideoRefFrameNumber : public BaseRtpUint32Extension {
 public:
  static constexpr RtpExtensionType kType = kRtpExtensionVideoRefFrameNumber;
  static constexpr char kUri[] = "video-ref-frame-number";
};

class VideoFlag : public BaseRtpUint32Extension {
 public:
  static constexpr RtpExtensionType kType = kRtpExtensionVideoFlag;
  static constexpr char kUri[] = "qovix-video-flag";
};

// Three 64-bit times set by the video sender. 24 bytes: never fits the
// one-byte form.
class VideoMetadataEndToEndTime {
 public:
  static constexpr RtpExtensionType kType = kRtpExtensionVideoMetadataEndToEndTime;
  static constexpr uint8_t kValueSizeBytes = 24;
  static constexpr char kUri[] = "qovix-video-metadata-end-to-end-time";

  // Reads the first 24 bytes; a shorter value does not read.
  static bool Parse(rtc::ArrayView<const uint8_t> data, uint64_t* time1, uint64_t* time2,
                    uint64_t* time3);
  static size_t ValueSize(uint64_t, uint64_t, uint64_t) { return kValueSizeBytes; }
  static bool Write(rtc::ArrayView<uint8_t> data, uint64_t time1, uint64_t time2, uint64_t time3);
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSIONS_H_
