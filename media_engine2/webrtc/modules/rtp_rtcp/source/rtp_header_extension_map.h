#ifndef MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSION_MAP_H_
#define MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSION_MAP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/rtc_base/array_view.h"

namespace webrtc {

// The header-extension kinds the engine knows; the value is the index into
// an extension map. The value formats are in rtp_header_extensions.h.
enum RtpExtensionType : int {
  kRtpExtensionNone = 0,
  kRtpExtensionTransmissionTimeOffset = 1,
  kRtpExtensionAudioLevel = 2,
  kRtpExtensionAbsoluteSendTime = 3,
  kRtpExtensionVideoRotation = 4,
  kRtpExtensionTransportSequenceNumber = 5,
  kRtpExtensionPlayoutDelay = 6,
  kRtpExtensionVideoContentType = 7,
  kRtpExtensionVideoTiming = 8,
  kRtpExtensionRtpStreamId = 9,
  kRtpExtensionRepairedRtpStreamId = 10,
  kRtpExtensionMid = 11,
  kRtpExtensionGenericFrameDescriptor = 12,
  kRtpExtensionVideoRefFrameNumber = 13,
  kRtpExtensionVideoFlag = 14,
  kRtpExtensionVideoMetadataEndToEndTime = 15,
  kRtpExtensionNumberOfExtensions = 16,
};

// A negotiated extension as handed to a map: {uri, id, encrypt}; the map
// does not read the encrypt flag.
using HeaderExtensionSpec = RtpHeaderExtensionEntry;

// Ties wire ids (1-255) to extension kinds, one id per kind. A plain value:
// packets and senders keep their own copies.
class RtpHeaderExtensionMap {
 public:
  static constexpr int kInvalidId = 0;
  static constexpr int kMinId = 1;
  static constexpr int kMaxId = 255;
  // Ids above this one, and values of 0 or more than 16 bytes, need the
  // two-byte element form.
  static constexpr int kMaxOneByteId = 14;

  // No ids; two-byte elements allowed.
  constexpr RtpHeaderExtensionMap() : ids_{}, extmap_allow_mixed_(true) {}
  // Two-byte elements not allowed; registers each spec by URI in order
  // (refusals are only logged).
  explicit RtpHeaderExtensionMap(const std::vector<HeaderExtensionSpec>& specs);

  template <typename Extension>
  bool Register(int id) {
    return RegisterByType(id, Extension::kType);
  }
  // False without a log for a type outside 1-15.
  bool RegisterByType(int id, RtpExtensionType type);
  // The kind whose URI equals `uri` exactly; an unknown URI logs a warning.
  bool RegisterByUri(int id, const std::string& uri);
  // Frees the kind's id; answers 0.
  int32_t Deregister(RtpExtensionType type);

  bool IsRegistered(RtpExtensionType type) const { return GetId(type) != kInvalidId; }
  // kRtpExtensionNone when no kind has `id`.
  RtpExtensionType GetType(int id) const;
  // kInvalidId when the kind is not registered. Inline: packets look their
  // extensions up through it.
  uint8_t GetId(RtpExtensionType type) const {
    return type > kRtpExtensionNone && type < kRtpExtensionNumberOfExtensions ? ids_[type]
                                                                              : kInvalidId;
  }

  bool ExtmapAllowMixed() const { return extmap_allow_mixed_; }
  void SetExtmapAllowMixed(bool allow) { extmap_allow_mixed_ = allow; }

 private:
  bool Register(int id, RtpExtensionType type, const char* uri);

  uint8_t ids_[kRtpExtensionNumberOfExtensions];
  bool extmap_allow_mixed_;
};

// The URI a kind registers under (null for none and out-of-range values).
const char* RtpExtensionUri(RtpExtensionType type);

// The send-side lookup: knows types 1-8, 11 and 13-15 only; every other
// text gives kRtpExtensionNone.
RtpExtensionType StringToRtpExtensionType(const std::string& uri);

// A kind and the size of its value, for working out header room.
struct ExtensionSize {
  RtpExtensionType type;
  uint8_t value_size;
};

// Bytes of header room (block head, element headers, values, fill to 4) the
// registered kinds of `table` need; 0 when none of them is registered.
int RtpHeaderExtensionSize(rtc::ArrayView<const ExtensionSize> table,
                           const RtpHeaderExtensionMap& map);
inline int ExtensionBlockSize(rtc::ArrayView<const ExtensionSize> table,
                              const RtpHeaderExtensionMap& map) {
  return RtpHeaderExtensionSize(table, map);
}

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_MODULES_RTP_RTCP_SOURCE_RTP_HEADER_EXTENSION_MAP_H_
