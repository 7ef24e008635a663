#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"

#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

// Indexed by type.
constexpr const char* kUris[kRtpExtensionNumberOfExtensions] = {
    nullptr,
    TransmissionTimeOffset::kUri,
    AudioLevelIndication::kUri,
    AbsoluteSendTime::kUri,
    VideoOrientation::kUri,
    TransportSequenceNumber::kUri,
    PlayoutDelayLimits::kUri,
    VideoContentTypeExtension::kUri,
    VideoTimingExtension::kUri,
    RtpStreamId::kUri,
    RepairedRtpStreamId::kUri,
    MediaId::kUri,
    GenericFrameDescriptor::kUri,
    VideoRefFrameNumber::kUri,
    VideoFlag::kUri,
    VideoMetadataEndToEndTime::kUri,
};

bool IsKnownType(int type) {
  return type > kRtpExtensionNone && type < kRtpExtensionNumberOfExtensions;
}

}  // namespace

RtpHeaderExtensionMap::RtpHeaderExtensionMap(const std::vector<HeaderExtensionSpec>& specs)
    : RtpHeaderExtensionMap() {
  extmap_allow_mixed_ = false;
  for (const HeaderExtensionSpec& spec : specs) RegisterByUri(spec.id, spec.uri);
}

bool RtpHeaderExtensionMap::RegisterByType(int id, RtpExtensionType type) {
  if (!IsKnownType(type)) return false;
  return Register(id, type, kUris[type]);
}

bool RtpHeaderExtensionMap::RegisterByUri(int id, const std::string& uri) {
  for (int type = kRtpExtensionNone + 1; type < kRtpExtensionNumberOfExtensions; ++type) {
    if (uri == kUris[type]) return Register(id, static_cast<RtpExtensionType>(type), kUris[type]);
  }
  RTC_LOG(LS_WARNING) << "Unknown extension uri:'" << uri << "', id: " << id << ".";
  return false;
}

bool RtpHeaderExtensionMap::Register(int id, RtpExtensionType type, const char* uri) {
  if (id < kMinId || id > kMaxId) {
    RTC_LOG(LS_WARNING) << "Failed to register extension uri:'" << uri << "' with invalid id:" << id
                        << ".";
    return false;
  }
  const RtpExtensionType registered = GetType(id);
  if (registered == type) {
    RTC_LOG(LS_VERBOSE) << "Reregistering extension uri:'" << uri << "', id:" << id;
    return true;
  }
  if (registered != kRtpExtensionNone) {
    RTC_LOG(LS_WARNING) << "Failed to register extension uri:'" << uri << "', id:" << id
                        << ". Id already in use by extension type " << static_cast<int>(registered);
    return false;
  }
  ids_[type] = static_cast<uint8_t>(id);
  return true;
}

int32_t RtpHeaderExtensionMap::Deregister(RtpExtensionType type) {
  if (IsKnownType(type)) ids_[type] = kInvalidId;
  return 0;
}

RtpExtensionType RtpHeaderExtensionMap::GetType(int id) const {
  if (id == kInvalidId) return kRtpExtensionNone;
  for (int type = kRtpExtensionNone + 1; type < kRtpExtensionNumberOfExtensions; ++type) {
    if (ids_[type] == id) return static_cast<RtpExtensionType>(type);
  }
  return kRtpExtensionNone;
}

const char* RtpExtensionUri(RtpExtensionType type) {
  return IsKnownType(type) ? kUris[type] : nullptr;
}

RtpExtensionType StringToRtpExtensionType(const std::string& uri) {
  static constexpr RtpExtensionType kSendSideTypes[] = {
      kRtpExtensionTransmissionTimeOffset,
      kRtpExtensionAudioLevel,
      kRtpExtensionAbsoluteSendTime,
      kRtpExtensionVideoRotation,
      kRtpExtensionTransportSequenceNumber,
      kRtpExtensionPlayoutDelay,
      kRtpExtensionVideoContentType,
      kRtpExtensionVideoTiming,
      kRtpExtensionMid,
      kRtpExtensionVideoRefFrameNumber,
      kRtpExtensionVideoFlag,
      kRtpExtensionVideoMetadataEndToEndTime,
  };
  for (RtpExtensionType type : kSendSideTypes) {
    if (uri == kUris[type]) return type;
  }
  return kRtpExtensionNone;
}

int RtpHeaderExtensionSize(rtc::ArrayView<const ExtensionSize> table,
                           const RtpHeaderExtensionMap& map) {
  int values_size = 0;
  int count = 0;
  bool two_byte_form = false;
  for (const ExtensionSize& extension : table) {
    const int id = map.GetId(extension.type);
    if (id == RtpHeaderExtensionMap::kInvalidId) continue;
    if (id > RtpHeaderExtensionMap::kMaxOneByteId || extension.value_size > 16) {
      two_byte_form = true;
    }
    values_size += extension.value_size;
    ++count;
  }
  if (values_size == 0) return 0;
  const int element_header = two_byte_form ? 2 : 1;
  const int elements = values_size + count * element_header;
  return 4 + (elements + 3) / 4 * 4;
}

}  // namespace webrtc
