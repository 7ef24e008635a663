#include "media_engine2/webrtc/modules/video_coding/h264_sps_pps_tracker.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"

#include <cstring>

#include "media_engine2/webrtc/common_video/h264/pps_parser.h"
#include "media_engine2/webrtc/common_video/h264/sps_parser.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
constexpr size_t kStartCodeSize = sizeof(kStartCode);
constexpr uint8_t kStapA = 1;  // aggregation packetization
constexpr size_t kStapAHeaderSize = 1;
constexpr size_t kLengthFieldSize = 2;

// Walks the aggregation units of a STAP-A payload: false when a length field
// or a unit runs past the payload.
template <typename Visit>
bool ForEachStapAUnit(const uint8_t* data, size_t size, Visit visit) {
  size_t offset = kStapAHeaderSize;
  while (offset < size) {
    if (size - offset < kLengthFieldSize) return false;
    const size_t length = (static_cast<size_t>(data[offset]) << 8) | data[offset + 1];
    offset += kLengthFieldSize;
    if (length > size - offset) return false;
    visit(data + offset, length);
    offset += length;
  }
  return true;
}

}  // namespace

H264SpsPpsTracker::H264SpsPpsTracker() = default;
H264SpsPpsTracker::~H264SpsPpsTracker() = default;

H264SpsPpsTracker::PacketAction H264SpsPpsTracker::CopyAndFixBitstream(VCMPacket* packet) {
  VideoHeaderH264& h264 = packet->video_header.MutableCodecHeader<VideoHeaderH264>();
  const uint8_t* data = packet->dataPtr;
  const size_t data_size = packet->dataPtr != nullptr ? packet->sizeBytes : 0;
  if (h264.nalus_length > static_cast<uint32_t>(VideoHeaderH26x::kMaxNalusPerPacket)) {
    return kDrop;
  }

  bool append_sps_pps = false;
  const SpsInfo* sps = nullptr;
  const PpsInfo* pps = nullptr;
  uint32_t sps_id = 0, pps_id = 0;
  for (uint32_t i = 0; i < h264.nalus_length; ++i) {
    const NalUnitInfo& nalu = h264.nalus[i];
    switch (nalu.type) {
      case H264::kSps:
        if (nalu.sps_id > static_cast<int32_t>(kMaxSpsId)) return kDrop;
        if (nalu.sps_id < 0) break;  // id not known: nothing to remember
        sps_data_[nalu.sps_id].width = packet->width;
        sps_data_[nalu.sps_id].height = packet->height;
        sps_seen_ = true;
        sps_timestamp_ = packet->timestamp;
        break;
      case H264::kPps:
        if (nalu.pps_id > static_cast<int32_t>(kMaxPpsId) ||
            nalu.sps_id > static_cast<int32_t>(kMaxSpsId)) {
          return kDrop;
        }
        if (nalu.pps_id < 0) break;
        pps_data_[nalu.pps_id].sps_id = nalu.sps_id < 0 ? -1 : nalu.sps_id;
        pps_seen_ = true;
        pps_timestamp_ = packet->timestamp;
        break;
      case H264::kIdr: {
        if (!packet->is_first_packet_in_frame) break;
        if (nalu.pps_id == -1) {
          RTC_LOG(LS_WARNING) << "No PPS id in IDR nalu.";
          return kRequestKeyframe;
        }
        if (nalu.pps_id < 0 || nalu.pps_id > static_cast<int32_t>(kMaxPpsId)) return kDrop;
        auto pps_it = pps_data_.find(static_cast<uint32_t>(nalu.pps_id));
        if (pps_it == pps_data_.end()) {
          RTC_LOG(LS_WARNING) << "No PPS with id << " << nalu.pps_id << " received";
          return kRequestKeyframe;
        }
        auto sps_it = sps_data_.find(static_cast<uint32_t>(pps_it->second.sps_id));
        if (pps_it->second.sps_id < 0 || sps_it == sps_data_.end()) {
          RTC_LOG(LS_WARNING) << "No SPS with id << " << pps_it->second.sps_id << " received";
          return kRequestKeyframe;
        }
        packet->width = sps_it->second.width;
        packet->height = sps_it->second.height;
        // Sets this picture carried itself are not repeated; without them
        // the picture would be taken for a delta frame and the decoder
        // might lack them.
        const bool carried = sps_seen_ && pps_seen_ && sps_timestamp_ == packet->timestamp &&
                             pps_timestamp_ == packet->timestamp;
        append_sps_pps = !carried && sps_it->second.data && pps_it->second.data;
        sps = &sps_it->second;
        pps = &pps_it->second;
        sps_id = sps_it->first;
        pps_id = pps_it->first;
        break;
      }
      default:
        break;
    }
  }

  const bool is_stap_a = h264.packetization_type == kStapA;
  size_t required_size = 0;
  if (append_sps_pps) required_size += sps->size + pps->size + 2 * kStartCodeSize;
  if (is_stap_a) {
    size_t units_size = 0;
    const bool valid = ForEachStapAUnit(
        data, data_size, [&](const uint8_t*, size_t length) { units_size += length + 4; });
    if (!valid) return kDrop;
    required_size += units_size;
  } else {
    required_size += data_size + (packet->is_first_packet_in_frame ? kStartCodeSize : 0);
  }

  uint8_t* buffer = new uint8_t[required_size > 0 ? required_size : 1];
  uint8_t* out = buffer;
  if (append_sps_pps) {
    std::memcpy(out, kStartCode, kStartCodeSize);
    out += kStartCodeSize;
    std::memcpy(out, sps->data.get(), sps->size);
    out += sps->size;
    std::memcpy(out, kStartCode, kStartCodeSize);
    out += kStartCodeSize;
    std::memcpy(out, pps->data.get(), pps->size);
    out += pps->size;
    if (h264.nalus_length + 2 <= static_cast<uint32_t>(VideoHeaderH26x::kMaxNalusPerPacket)) {
      h264.nalus[h264.nalus_length++] = {H264::kSps, static_cast<int32_t>(sps_id), -1};
      h264.nalus[h264.nalus_length++] = {H264::kPps, static_cast<int32_t>(sps_id),
                                         static_cast<int32_t>(pps_id)};
    } else {
      RTC_LOG(LS_WARNING) << "Not enough space in H.264 codec header to insert SPS/PPS provided "
                             "out-of-band.";
    }
  }
  if (is_stap_a) {
    ForEachStapAUnit(data, data_size, [&](const uint8_t* unit, size_t length) {
      std::memcpy(out, kStartCode, kStartCodeSize);
      out += kStartCodeSize;
      if (length > 0) std::memcpy(out, unit, length);
      out += length;
    });
  } else {
    if (packet->is_first_packet_in_frame) {
      std::memcpy(out, kStartCode, kStartCodeSize);
      out += kStartCodeSize;
    }
    if (data_size > 0) std::memcpy(out, data, data_size);
  }

  RememberInBandSets(*packet, data, data_size, is_stap_a);
  packet->dataPtr = buffer;
  packet->sizeBytes = required_size;
  return kInsert;
}

void H264SpsPpsTracker::RememberInBandSets(const VCMPacket& packet, const uint8_t* data,
                                           size_t size, bool is_stap_a) {
  const VideoHeaderH264& h264 = packet.video_header.CodecHeader<VideoHeaderH264>();
  bool has_sets = false;
  for (uint32_t i = 0; i < h264.nalus_length; ++i) {
    has_sets = has_sets || h264.nalus[i].type == H264::kSps || h264.nalus[i].type == H264::kPps;
  }
  if (!has_sets || data == nullptr) return;
  if (is_stap_a) {
    ForEachStapAUnit(data, size,
                     [this](const uint8_t* unit, size_t length) { RememberUnit(unit, length); });
  } else if (h264.packetization_type == 0 && packet.is_first_packet_in_frame) {
    // A single NAL unit packet: the payload is the unit (a fragment of one
    // is not whole and is left alone).
    RememberUnit(data, size);
  }
}

void H264SpsPpsTracker::RememberUnit(const uint8_t* unit, size_t length) {
  if (length < 2) return;
  const H264::NaluType type = H264::ParseNaluType(unit[0]);
  if (type == H264::kSps) {
    const absl::optional<SpsParser::SpsState> sps = SpsParser::ParseSps(unit + 1, length - 1);
    if (!sps || sps->seq_parameter_set_id > kMaxSpsId) return;
    SpsInfo& info = sps_data_[sps->seq_parameter_set_id];
    if (info.data && info.size == length && std::memcmp(info.data.get(), unit, length) == 0) return;
    info.data.reset(new uint8_t[length]);
    std::memcpy(info.data.get(), unit, length);
    info.size = length;
    info.width = static_cast<int>(sps->width);
    info.height = static_cast<int>(sps->height);
  } else if (type == H264::kPps) {
    uint32_t pps_id = 0;
    uint32_t sps_id = 0;
    if (!PpsParser::ParsePpsIds(unit + 1, length - 1, &pps_id, &sps_id)) return;
    if (pps_id > kMaxPpsId || sps_id > kMaxSpsId) return;
    PpsInfo& info = pps_data_[pps_id];
    info.sps_id = static_cast<int>(sps_id);
    if (info.data && info.size == length && std::memcmp(info.data.get(), unit, length) == 0) return;
    info.data.reset(new uint8_t[length]);
    std::memcpy(info.data.get(), unit, length);
    info.size = length;
  }
}

void H264SpsPpsTracker::InsertSpsPpsNalus(const std::vector<uint8_t>& sps,
                                          const std::vector<uint8_t>& pps) {
  if (sps.empty()) {
    RTC_LOG(LS_WARNING) << "SPS size  " << sps.size() << " is smaller than " << 1;
    return;
  }
  if (pps.empty()) {
    RTC_LOG(LS_WARNING) << "PPS size  " << pps.size() << " is smaller than " << 1;
    return;
  }
  if (H264::ParseNaluType(sps[0]) != H264::kSps) {
    RTC_LOG(LS_WARNING) << "SPS Nalu header missing";
    return;
  }
  if (H264::ParseNaluType(pps[0]) != H264::kPps) {
    RTC_LOG(LS_WARNING) << "PPS Nalu header missing";
    return;
  }
  const absl::optional<SpsParser::SpsState> parsed_sps =
      SpsParser::ParseSps(sps.data() + 1, sps.size() - 1);
  const absl::optional<PpsParser::PpsState> parsed_pps =
      PpsParser::ParsePps(pps.data() + 1, pps.size() - 1);
  if (!parsed_sps) RTC_LOG(LS_WARNING) << "Failed to parse SPS.";
  if (!parsed_pps) RTC_LOG(LS_WARNING) << "Failed to parse PPS.";
  if (!parsed_sps || !parsed_pps) return;
  if (parsed_sps->seq_parameter_set_id > kMaxSpsId || parsed_pps->id > kMaxPpsId ||
      parsed_pps->sps_id > kMaxSpsId) {
    RTC_LOG(LS_WARNING) << "Parameter set id out of range: SPS " << parsed_sps->seq_parameter_set_id
                        << ", PPS " << parsed_pps->id;
    return;
  }

  SpsInfo sps_info;
  sps_info.size = sps.size();
  sps_info.width = static_cast<int>(parsed_sps->width);
  sps_info.height = static_cast<int>(parsed_sps->height);
  sps_info.data.reset(new uint8_t[sps.size()]);
  std::memcpy(sps_info.data.get(), sps.data(), sps.size());
  PpsInfo pps_info;
  pps_info.sps_id = static_cast<int>(parsed_pps->sps_id);
  pps_info.size = pps.size();
  pps_info.data.reset(new uint8_t[pps.size()]);
  std::memcpy(pps_info.data.get(), pps.data(), pps.size());
  sps_data_[parsed_sps->seq_parameter_set_id] = std::move(sps_info);
  pps_data_[parsed_pps->id] = std::move(pps_info);

  RTC_LOG(LS_INFO) << "Inserted SPS id " << parsed_sps->seq_parameter_set_id << " and PPS id "
                   << parsed_pps->id << " (referencing SPS " << parsed_pps->sps_id << ")";
}

}  // namespace webrtc
