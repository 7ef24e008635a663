#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/internal_parser_h264.h"

#include <limits>
#include <utility>

namespace webrtc {
namespace h264_parser {
namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

void PutLittleEndian32(uint32_t value, std::vector<uint8_t>* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t GetLittleEndian32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Reads an SEI payload type or size; false when the bytes end first.
bool ReadSeiNumber(const std::vector<uint8_t>& bytes, size_t* at, int64_t* value) {
  int64_t sum = 0;
  while (*at < bytes.size() && bytes[*at] == 0xFF) {
    sum += 255;
    ++*at;
  }
  if (*at >= bytes.size()) return false;
  *value = sum + bytes[(*at)++];
  return *value <= std::numeric_limits<int32_t>::max();
}

// Parameter sets are parsed into a scratch record and exchanged with their
// table slot; a record still held by a slice of this frame is not reused.
template <typename Record>
void KeepParsed(std::shared_ptr<Record>* scratch, std::shared_ptr<Record>* slot) {
  if (!*slot) *slot = std::make_shared<Record>();
  std::swap(*scratch, *slot);
  if (scratch->use_count() > 1) *scratch = std::make_shared<Record>();
}

}  // namespace

InternalParserH264::InternalParserH264()
    : ref_buffer_(std::make_unique<RefPictureBuffer>(this)),
      scratch_sps_(std::make_shared<SeqParameterSet>()),
      scratch_pps_(std::make_shared<PicParameterSet>()) {}

int InternalParserH264::ParseFrame(const uint8_t* data, size_t size) {
  if (size < 1 || data == nullptr) return -1;
  slices_.clear();
  sei_payloads_.clear();
  recovery_frame_cnt_ = -1;
  first_reference_id_present_ = false;
  second_reference_id_present_ = false;
  first_reference_id_ = 0;
  second_reference_id_ = 0;
  all_headers_valid_ = true;
  slice_count_ = 0;
  while (size > 0 && data[size - 1] == 0) --size;
  size_t at = 0;
  while (at < size) {
    const int64_t end = ReadOneNalu(data, size, at, &nalu_);
    if (end < 0) {
      H264_PARSE_FAIL("Fail to parse: ReadOneNalu Failed. ");
      return -1;
    }
    at = static_cast<size_t>(end);
    if (NaluToSodb(&nalu_) != 0) {
      H264_PARSE_FAIL("Fail to parse: NaluToSodb Failed. ");
      return -1;
    }
    if (nalu_.buffer.bytes().empty()) continue;
    switch (nalu_.nal_unit_type) {
      case 1:
      case 5: {
        auto slice = std::make_shared<SliceHeader>();
        slice->idr_pic_flag = nalu_.nal_unit_type == 5;
        slice->nal_ref_idc = nalu_.nal_ref_idc;
        slice->non_reference = nalu_.nal_ref_idc == 0;
        const int result = ParseSliceHeader(slice.get());
        all_headers_valid_ = all_headers_valid_ && slice->valid;
        if (!slice_addresses_.empty() &&
            slice_addresses_.find(slice->first_mb_in_slice) == slice_addresses_.end()) {
          RTC_LOG(LS_ERROR) << "Slice mb address missmatch!. ("
                            << " cur_slice " << int{slice_count_} << " mb address "
                            << slice->first_mb_in_slice << " total slice "
                            << slice_addresses_.size() << " corresponding mb address "
                            << slice->first_mb_in_slice << ") " << __LINE__;
          slice_addresses_.clear();
        }
        if (result < 0) return result;
        slices_.push_back(std::move(slice));
        ++slice_count_;
        break;
      }
      case 6: {
        const int result = ParseSei();
        if (result < 0) return result;
        break;
      }
      case 7: {
        const int result = ParseSps(&nalu_.buffer, scratch_sps_.get());
        if (result < 0) return result;
        if (scratch_sps_->valid)
          KeepParsed(&scratch_sps_, &sps_[scratch_sps_->seq_parameter_set_id]);
        break;
      }
      case 8: {
        const int result = ParsePps(&nalu_.buffer, sps_, scratch_pps_.get());
        if (result < 0) return result;
        if (scratch_pps_->valid)
          KeepParsed(&scratch_pps_, &pps_[scratch_pps_->pic_parameter_set_id]);
        break;
      }
      default:
        break;
    }
  }
  return 0;
}

int InternalParserH264::ParseSei() {
  const std::vector<uint8_t>& bytes = nalu_.buffer.bytes();
  size_t at = 0;
  for (;;) {
    int64_t type = 0;
    int64_t size = 0;
    if (!ReadSeiNumber(bytes, &at, &type) || !ReadSeiNumber(bytes, &at, &size)) return -1;
    if (static_cast<uint64_t>(size) > bytes.size() - at) {
      H264_PARSE_FAIL("Fail to parse: SEI payload exceeds its NAL unit. ");
      return -1;
    }
    const uint8_t* payload = bytes.data() + at;
    const size_t length = static_cast<size_t>(size);
    sei_payloads_[static_cast<int>(type)].assign(payload, payload + length);
    switch (type) {
      case 6: {
        uint32_t leading = 0;
        uint32_t info = 0;
        recovery_frame_cnt_ = GetVlcSymbol(payload, 0, length, &leading, &info) < 0
                                  ? -1
                                  : static_cast<int32_t>((uint64_t{1} << leading) + info - 1);
        break;
      }
      case kSeiSliceAddresses:
        // Whole words only; a payload of another length says nothing.
        if (length % 4 != 0) break;
        slice_addresses_.clear();
        for (size_t i = 0; i + 4 <= length; i += 4) {
          slice_addresses_[GetLittleEndian32(payload + i)] = static_cast<int32_t>(i / 4);
        }
        break;
      case kSeiReferenceIds:
        first_reference_id_present_ = length >= 4;
        second_reference_id_present_ = length >= 8;
        first_reference_id_ = length >= 4 ? static_cast<int32_t>(GetLittleEndian32(payload)) : 0;
        second_reference_id_ =
            length >= 8 ? static_cast<int32_t>(GetLittleEndian32(payload + 4)) : 0;
        break;
      case kSeiKeyFramePayload:
        key_frame_payload_.assign(payload, payload + length);
        break;
      case kSeiFramePayload:
        frame_payload_.assign(payload, payload + length);
        break;
      default:
        break;
    }
    at += length;
    if (at >= bytes.size() || bytes[at] == 0x80) return 0;
  }
}

uint32_t InternalParserH264::FirstSliceType() const {
  return slices_.empty() ? 0 : slices_[0]->slice_type;
}

void InternalParserH264::SetSeiPayload(const uint8_t* data, size_t size, int payload_type) {
  if (data == nullptr || size == 0) return;
  if (payload_type == kSeiKeyFramePayload) key_frame_payload_.assign(data, data + size);
  if (payload_type == kSeiFramePayload) frame_payload_.assign(data, data + size);
}

int32_t InternalParserH264::FirstReferenceId() const {
  for (int32_t id : reference_ids_) {
    if (id != -1) return id;
  }
  return 0;
}

int InternalParserH264::BuildNaluIndex(const uint8_t* data, size_t size) {
  return h264_parser::BuildNaluIndex(data, size, &write_nalu_, &index_);
}

void InternalParserH264::ProcessPicture(int32_t frame_id) {
  if (current_) {
    current_->Reset();
  } else {
    current_ = ref_buffer_->TakeRecord();
  }
  reference_ids_.clear();
  slice_types_.clear();
  mask_low_ = 0;
  mask_high_ = 0;
  if (slices_.empty()) return;
  current_->frame_num = static_cast<int32_t>(slices_[0]->frame_num);
  current_->pic_num = current_->frame_num;
  current_->frame_id = frame_id;
  current_->reference = false;
  if (CalcPicOrderCnt() && HandleFrameNumGap() >= 0) {
    for (size_t i = 0; i < slices_.size(); ++i) {
      const SliceHeader& s = *slices_[i];
      const bool intra = s.slice_type == kSliceI;
      bool decodable = intra || BuildRefPicLists(static_cast<int>(i));
      if (decodable && !intra) {
        if (first_reference_id_present_ &&
            (!ref_list0_[0] || ref_list0_[0]->frame_id != first_reference_id_)) {
          decodable = false;
        }
        if (second_reference_id_present_ &&
            (!ref_list1_[0] || ref_list1_[0]->frame_id != second_reference_id_)) {
          decodable = false;
        }
      }
      slice_types_.push_back(s.slice_type);
      reference_ids_.push_back(!intra && ref_list0_[0] ? ref_list0_[0]->frame_id : -1);
      uint32_t k = static_cast<uint32_t>(i);
      if (!slice_addresses_.empty()) {
        auto found = slice_addresses_.emplace(s.first_mb_in_slice, 0).first;
        k = static_cast<uint32_t>(found->second);
      }
      if (decodable) {
        const uint32_t bit = k % 64;
        if (bit < 32) {
          mask_low_ |= 1u << bit;
        } else {
          mask_high_ |= 1u << (bit - 32);
        }
      }
    }
  }
  current_->mask_low = mask_low_;
  current_->mask_high = mask_high_;
}

bool InternalParserH264::CopyOneNalu(size_t position, const uint8_t* source, OutputWriter* out) {
  const uint8_t type = index_.types[position];
  if (type == 7 && !slices_.empty() && slices_[0]->sps) {
    const SeqParameterSet& sps = *slices_[0]->sps;
    const bool width_differs = target_width_ != sps.width;
    const bool height_differs = target_height_ != sps.height;
    // The cropping can only take away from the coded picture.
    const bool width_fits =
        target_width_ > 0 &&
        int64_t{target_width_} + 2 * int64_t{sps.frame_crop_left_offset} <= sps.CodedWidth();
    const bool height_fits =
        target_height_ > 0 &&
        int64_t{target_height_} + 2 * int64_t{sps.frame_crop_top_offset} <= sps.CodedHeight();
    if ((width_differs || height_differs) && (!width_differs || width_fits) &&
        (!height_differs || height_fits)) {
      rewrite_sps_.CopyFieldsFrom(sps);
      if (width_differs) {
        rewrite_sps_.width = target_width_;
        rewrite_sps_.frame_crop_right_offset = static_cast<uint32_t>(
            (sps.CodedWidth() - target_width_ - 2 * int64_t{sps.frame_crop_left_offset}) / 2);
        if (rewrite_sps_.frame_crop_right_offset != 0) rewrite_sps_.frame_cropping_flag = true;
      }
      if (height_differs) {
        rewrite_sps_.height = target_height_;
        rewrite_sps_.frame_crop_bottom_offset = static_cast<uint32_t>(
            (sps.CodedHeight() - 2 * int64_t{sps.frame_crop_top_offset} - target_height_) / 2);
        if (rewrite_sps_.frame_crop_bottom_offset != 0) rewrite_sps_.frame_cropping_flag = true;
      }
      WriteSps(rewrite_sps_, &write_nalu_);
      return WriteNalu(&write_nalu_, &escaped_, out);
    }
  }
  return out->Append(kStartCode, sizeof(kStartCode)) &&
         out->Append(source + index_.offsets[position], index_.sizes[position]);
}

int64_t InternalParserH264::CopyFrame(uint8_t* destination, size_t capacity, const uint8_t* source,
                                      size_t size, int32_t frame_id) {
  auto copy_unchanged = [&]() -> int64_t {
    OutputWriter out(destination, capacity);
    return out.Append(source, size) ? static_cast<int64_t>(size) : -1;
  };
  if (h264_parser::BuildNaluIndex(source, size, &write_nalu_, &index_) != 0)
    return copy_unchanged();
  if (slices_.empty() || !all_headers_valid_) {
    RTC_LOG(LS_ERROR) << "Fail to parse: Slice null. " << __LINE__;
    return copy_unchanged();
  }
  ProcessPicture(frame_id);
  if (mask_low_ == 0 && mask_high_ == 0) return copy_unchanged();

  OutputWriter out(destination, capacity);
  const size_t count = index_.types.size();
  size_t position = 0;
  while (position < count && (index_.types[position] == 7 || index_.types[position] == 8)) {
    CopyOneNalu(position++, source, &out);
  }
  std::vector<uint8_t>& addresses = sei_payloads_[kSeiSliceAddresses];
  addresses.clear();
  for (const auto& slice : slices_) PutLittleEndian32(slice->first_mb_in_slice, &addresses);
  if (slices_[0]->slice_type == kSliceI && !key_frame_payload_.empty()) {
    sei_payloads_[kSeiKeyFramePayload] = std::move(key_frame_payload_);
    key_frame_payload_.clear();
  }
  if (!frame_payload_.empty()) {
    sei_payloads_[kSeiFramePayload] = std::move(frame_payload_);
    frame_payload_.clear();
  }
  for (; position < count; ++position) {
    if (index_.types[position] == 6) continue;
    if (!sei_payloads_.empty()) {
      sei_messages_.clear();
      for (const auto& message : sei_payloads_) {
        AppendSeiMessage(&sei_messages_, static_cast<uint32_t>(message.first),
                         message.second.data(), message.second.size());
      }
      sei_payloads_.clear();
      FinishSeiNalu(sei_messages_, &sei_nal_);
      if (sei_nal_.size() > 6) out.Append(sei_nal_.data(), sei_nal_.size());
    }
    CopyOneNalu(position, source, &out);
  }
  if (out.overflow()) {
    RTC_LOG(LS_ERROR) << "Rewritten frame exceeds the output buffer of " << capacity << " bytes.";
    return -1;
  }
  MarkReferences();
  return static_cast<int64_t>(out.length());
}

}  // namespace h264_parser
}  // namespace webrtc
