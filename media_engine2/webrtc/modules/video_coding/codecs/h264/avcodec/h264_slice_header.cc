// Slice headers, picture order counts and reference list construction of the
// encoder-side stream parser. Progressive frames only.
#include <algorithm>

#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/internal_parser_h264.h"

namespace webrtc {
namespace h264_parser {
namespace {

// Active references per list: the lists and the weight tables hold this many.
constexpr uint32_t kMaxActiveReferences = 16;
// Memory management operations of one slice before the list must have ended.
constexpr size_t kMaxMmcoEntries = 100;

int32_t PowerOfTwo(uint32_t log2) { return log2 < 31 ? int32_t{1} << log2 : 0; }

bool IsPOrB(uint32_t type) { return type == kSliceP || type == kSliceB; }

}  // namespace

int InternalParserH264::ParseSliceHeader(SliceHeader* s) {
  BitstreamBuffer* b = &nalu_.buffer;
  s->first_mb_in_slice = b->ReadUe();
  uint32_t type = b->ReadUe();
  if (type != kReadFailed && type >= 5) type -= 5;
  s->slice_type = type;
  if (b->Empty()) return -1;
  if (type == kSliceSP || type == kSliceSI) {
    H264_PARSE_FAIL("Fail to parse: SP/SI is not supported. ");
    return -2;
  }
  if (type > kSliceSI) {
    H264_PARSE_FAIL("Fail to parse: slice type invalid. ");
    return -1;
  }
  s->pic_parameter_set_id = b->ReadUe();
  if (s->pic_parameter_set_id > 255 || b->Empty()) {
    H264_PARSE_FAIL("Fail to parse: pps id invalid. ");
    return -1;
  }
  const std::shared_ptr<PicParameterSet>& pps = pps_[s->pic_parameter_set_id];
  if (!pps || !pps->valid) {
    H264_PARSE_FAIL("Fail to parse: Active_pps is not found. ");
    return -1;
  }
  s->pps = pps;
  if (pps->seq_parameter_set_id >= 32) {
    H264_PARSE_FAIL("Fail to parse: sps is exceeds . ");
    return -1;
  }
  const std::shared_ptr<SeqParameterSet>& sps = sps_[pps->seq_parameter_set_id];
  if (!sps || !sps->valid) {
    H264_PARSE_FAIL("Fail to parse: Active_sps Failed. ");
    return -1;
  }
  s->sps = sps;
  s->frame_num = b->GetBits(static_cast<int>(sps->log2_max_frame_num_minus4 + 4));
  if (!sps->frame_mbs_only_flag) {
    H264_PARSE_FAIL("Fail to parse: Field is not supported. ");
    return -2;
  }
  s->field_pic_flag = false;
  if (s->idr_pic_flag) s->idr_pic_id = b->ReadUe();
  if (sps->pic_order_cnt_type == 0) {
    s->pic_order_cnt_lsb = b->GetBits(static_cast<int>(sps->log2_max_pic_order_cnt_lsb_minus4 + 4));
    s->delta_pic_order_cnt_bottom =
        pps->bottom_field_pic_order_in_frame_present_flag ? b->ReadSe() : 0;
  } else if (sps->pic_order_cnt_type == 1) {
    H264_PARSE_FAIL("Fail to parse: POC 1 is not supported. ");
    return -2;
  }
  if (pps->redundant_pic_cnt_present_flag) s->redundant_pic_cnt = b->ReadUe();
  if (type == kSliceB) s->direct_spatial_mv_pred_flag = b->ReadFlag();
  s->num_ref_idx_l0_active = pps->num_ref_idx_l0_default_active_minus1 + 1;
  s->num_ref_idx_l1_active = pps->num_ref_idx_l1_default_active_minus1 + 1;
  if (IsPOrB(type)) {
    s->num_ref_idx_active_override_flag = b->ReadFlag();
    if (s->num_ref_idx_active_override_flag) {
      const uint32_t l0 = b->ReadUe();
      s->num_ref_idx_l0_active = l0 == kReadFailed ? l0 : l0 + 1;
      if (type == kSliceB) {
        const uint32_t l1 = b->ReadUe();
        s->num_ref_idx_l1_active = l1 == kReadFailed ? l1 : l1 + 1;
      }
      if (b->Empty()) return -1;
    }
  }
  // The lists hold 16 entries, so a larger active count is refused.
  if (s->num_ref_idx_l0_active > kMaxActiveReferences ||
      s->num_ref_idx_l1_active > kMaxActiveReferences) {
    H264_PARSE_FAIL("Fail to parse: Ref exceeds . ");
    return -1;
  }
  if (type != kSliceB) s->num_ref_idx_l1_active = 0;
  if (IsPOrB(type) && sps->max_num_ref_frames >= 2 &&
      (s->num_ref_idx_l0_active >= 2 || s->num_ref_idx_l1_active >= 2)) {
    H264_PARSE_FAIL("Fail to parse: Ref Larger than 1. ");
  }
  RefPicListReordering(s);
  if (b->Empty()) return -1;
  if ((pps->weighted_pred_flag && type == kSliceP) ||
      (pps->weighted_bipred_idc == 1 && type == kSliceB)) {
    PredWeightTable(s);
  }
  if (s->nal_ref_idc != 0 && DecRefPicMarking(s) != 0) return -1;
  if (pps->entropy_coding_mode_flag && type != kSliceI) s->cabac_init_idc = b->ReadUe();
  s->slice_qp_delta = b->ReadSe();
  if (pps->deblocking_filter_control_present_flag) {
    s->disable_deblocking_filter_idc = b->ReadUe();
    if (b->Empty()) return -1;
    if (s->disable_deblocking_filter_idc != 1) {
      s->slice_alpha_c0_offset = 2 * b->ReadSe();
      s->slice_beta_offset = 2 * b->ReadSe();
    }
  }
  if (pps->num_slice_groups_minus1 > 0 && pps->slice_group_map_type >= 3 &&
      pps->slice_group_map_type <= 5) {
    const int64_t rate = int64_t{pps->slice_group_change_rate_minus1} + 1;
    const int64_t units = sps->PicSizeInMapUnits();
    const int64_t q = (units + rate - 1) / rate;
    int bits = 0;
    while (bits < 32 && (q >> bits) != 0) ++bits;
    s->slice_group_change_cycle = b->GetBits(bits);
  }
  s->valid = !b->Empty();
  return s->valid ? 0 : -1;
}

void InternalParserH264::RefPicListReordering(SliceHeader* s) {
  if (s->slice_type == kSliceI || s->slice_type == kSliceSI) return;
  BitstreamBuffer* b = &nalu_.buffer;
  const int lists = s->slice_type == kSliceB ? 2 : 1;
  for (int x = 0; x < lists; ++x) {
    s->ref_pic_list_modification_flag[x] = b->ReadFlag();
    if (!s->ref_pic_list_modification_flag[x]) continue;
    for (int j = 0; j < 16; ++j) {
      if (b->Empty()) break;
      const uint32_t idc = b->ReadUe();
      s->modification_of_pic_nums_idc[x][j] = idc;
      s->modification_count[x] = j + 1;
      if (idc == 0 || idc == 1) {
        s->abs_diff_pic_num_minus1[x][j] = b->ReadUe();
      } else if (idc == 2) {
        s->long_term_pic_num[x][j] = b->ReadUe();
      } else if (idc == 3) {
        break;
      }
      if (j == 15) {
        RTC_LOG(LS_ERROR) << "Fail to parse: RefPicListReordering than 16. " << __LINE__;
      }
    }
  }
}

void InternalParserH264::PredWeightTable(SliceHeader* s) {
  BitstreamBuffer* b = &nalu_.buffer;
  s->luma_log2_weight_denom = b->ReadUe();
  const bool chroma = s->sps->chroma_format_idc != 0;
  if (chroma) s->chroma_log2_weight_denom = b->ReadUe();
  const int lists = s->slice_type == kSliceB ? 2 : 1;
  for (int x = 0; x < lists; ++x) {
    const uint32_t count = std::min(x == 0 ? s->num_ref_idx_l0_active : s->num_ref_idx_l1_active,
                                    kMaxActiveReferences);
    for (uint32_t i = 0; i < count; ++i) {
      if (b->Empty()) break;
      if (b->ReadFlag()) {
        s->luma_weight[x][i] = b->ReadSe();
        s->luma_offset[x][i] = b->ReadSe();
      } else {
        s->luma_weight[x][i] = PowerOfTwo(s->luma_log2_weight_denom);
        s->luma_offset[x][i] = 0;
      }
      if (!chroma) continue;
      const bool present = b->ReadFlag();
      for (int c = 0; c < 2; ++c) {
        if (present) {
          s->chroma_weight[x][i][c] = b->ReadSe();
          s->chroma_offset[x][i][c] = b->ReadSe();
        } else {
          s->chroma_weight[x][i][c] = PowerOfTwo(s->chroma_log2_weight_denom);
          s->chroma_offset[x][i][c] = 0;
        }
      }
    }
  }
}

int InternalParserH264::DecRefPicMarking(SliceHeader* s) {
  s->mmco.clear();
  if (!s->sps) {
    RTC_LOG(LS_ERROR) << "DecRefPicMarking"
                      << ", active_sps err " << __LINE__;
    return -1;
  }
  BitstreamBuffer* b = &nalu_.buffer;
  if (s->idr_pic_flag) {
    s->no_output_of_prior_pics_flag = b->ReadFlag();
    s->long_term_reference_flag = b->ReadFlag();
    if (s->long_term_reference_flag && s->sps->max_num_ref_frames == 1) {
      RTC_LOG(LS_ERROR) << "DecRefPicMarking"
                        << ", ref_frame == 1 but has long term frame. " << __LINE__;
      return -1;
    }
    return 0;
  }
  s->adaptive_ref_pic_marking_mode_flag = b->ReadFlag();
  if (!s->adaptive_ref_pic_marking_mode_flag) return 0;
  for (size_t n = 0; n < kMaxMmcoEntries; ++n) {
    if (s->mmco.size() == s->mmco.capacity()) s->mmco.reserve(s->mmco.size() + 10);
    MmcoEntry e;
    e.memory_management_control_operation = b->ReadUe();
    const uint32_t op = e.memory_management_control_operation;
    if (op == 1 || op == 3) e.difference_of_pic_nums_minus1 = b->ReadUe();
    if (op == 2) e.long_term_pic_num = b->ReadUe();
    if (op == 3 || op == 6) e.long_term_frame_idx = b->ReadUe();
    if (op == 4) e.max_long_term_frame_idx_plus1 = b->ReadUe();
    s->mmco.push_back(e);
    if (op == 0) return 0;
  }
  RTC_LOG(LS_ERROR) << "DecRefPicMarking"
                    << ": no end of operations within " << kMaxMmcoEntries << " " << __LINE__;
  return -1;
}

bool InternalParserH264::CalcPicOrderCnt() {
  if (slices_.empty() || !slices_[0]->sps || !current_) return false;
  SliceHeader& s = *slices_[0];
  const SeqParameterSet& sps = *s.sps;
  if (sps.pic_order_cnt_type == 0) {
    const int64_t max_lsb = int64_t{1} << (sps.log2_max_pic_order_cnt_lsb_minus4 + 4);
    if (s.idr_pic_flag || operation5_) {
      prev_pic_order_cnt_msb_ = 0;
      prev_pic_order_cnt_lsb_ = 0;
    }
    const uint32_t lsb = s.pic_order_cnt_lsb;
    const uint32_t prev_lsb = static_cast<uint32_t>(prev_pic_order_cnt_lsb_);
    int64_t msb = prev_pic_order_cnt_msb_;
    if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) {
      msb += max_lsb;
    } else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) {
      msb -= max_lsb;
    }
    s.pic_order_cnt_msb = static_cast<int32_t>(msb);
    current_->order_count = static_cast<int32_t>(msb + lsb);
    if (s.nal_ref_idc != 0) {
      prev_pic_order_cnt_lsb_ = static_cast<int32_t>(lsb);
      prev_pic_order_cnt_msb_ = static_cast<int32_t>(msb);
    }
    return true;
  }
  if (sps.pic_order_cnt_type == 2) {
    const int64_t frame_num = s.frame_num;
    if (s.idr_pic_flag) {
      current_->order_count = 0;
    } else {
      int64_t offset;
      if (operation5_) {
        prev_frame_num_ = 0;
        prev_frame_num_offset_ = 0;
        offset = 0;
      } else {
        offset = prev_frame_num_offset_;
        if (frame_num < prev_frame_num_) offset += sps.max_frame_num;
      }
      frame_num_offset_ = static_cast<int32_t>(offset);
      current_->order_count =
          static_cast<int32_t>(2 * (offset + frame_num) - (s.nal_ref_idc == 0 ? 1 : 0));
    }
    prev_frame_num_ = static_cast<int32_t>(frame_num);
    prev_frame_num_offset_ = frame_num_offset_;
    return true;
  }
  if (sps.pic_order_cnt_type != 1) H264_PARSE_FAIL("Fail to parse: not support POC type. ");
  return false;
}

bool InternalParserH264::InitRefPicLists() {
  int count = 0;
  for (int i = 0; i < 16 && ref_buffer_->slot(i); ++i) ref_list0_[count++] = ref_buffer_->slot(i);
  auto begin = ref_list0_.begin();
  auto end = begin + count;
  auto long_begin = std::partition(
      begin, end, [](const std::shared_ptr<RefPicture>& p) { return !p->long_term; });
  auto by_long_term_idx = [](const std::shared_ptr<RefPicture>& a,
                             const std::shared_ptr<RefPicture>& b) {
    return a->long_term_frame_idx < b->long_term_frame_idx;
  };
  std::sort(long_begin, end, by_long_term_idx);
  if (slices_[0]->slice_type != kSliceB) {
    std::sort(begin, long_begin,
              [](const std::shared_ptr<RefPicture>& a, const std::shared_ptr<RefPicture>& b) {
                return a->pic_num > b->pic_num;
              });
    return true;
  }
  const int32_t current = current_->order_count;
  for (auto it = begin; it != long_begin; ++it) {
    if ((*it)->order_count == current) return false;
  }
  auto upper = std::partition(begin, long_begin, [current](const std::shared_ptr<RefPicture>& p) {
    return p->order_count < current;
  });
  std::sort(begin, upper,
            [](const std::shared_ptr<RefPicture>& a, const std::shared_ptr<RefPicture>& b) {
              return a->order_count > b->order_count;
            });
  std::sort(upper, long_begin,
            [](const std::shared_ptr<RefPicture>& a, const std::shared_ptr<RefPicture>& b) {
              return a->order_count < b->order_count;
            });
  auto out = std::copy(upper, long_begin, ref_list1_.begin());
  out = std::copy(begin, upper, out);
  std::copy(long_begin, end, out);
  return true;
}

bool InternalParserH264::BuildRefPicLists(int slice_index) {
  for (auto& entry : ref_list0_) entry.reset();
  for (auto& entry : ref_list1_) entry.reset();
  if (slice_index < 0 || static_cast<size_t>(slice_index) >= slices_.size() || !current_) {
    return false;
  }
  if (!InitRefPicLists()) return false;
  const SliceHeader& s = *slices_[slice_index];
  const int64_t max_frame_num = s.sps ? s.sps->max_frame_num : 16;
  for (int x = 0; x < 2; ++x) {
    if (!s.ref_pic_list_modification_flag[x]) continue;
    auto& list = x == 0 ? ref_list0_ : ref_list1_;
    int64_t pred = current_->pic_num;
    for (int j = 0; j < s.modification_count[x]; ++j) {
      const uint32_t idc = s.modification_of_pic_nums_idc[x][j];
      if (idc == 3) break;
      int found = -1;
      if (idc == 0 || idc == 1) {
        const int64_t diff = int64_t{s.abs_diff_pic_num_minus1[x][j]} + 1;
        const int64_t no_wrap = (idc == 0 ? pred - diff : pred + diff) & (max_frame_num - 1);
        pred = no_wrap;
        for (int k = j; k < 16 && found < 0; ++k) {
          if (list[k] && !list[k]->long_term && list[k]->frame_num == no_wrap) found = k;
        }
      } else if (idc == 2) {
        for (int k = j; k < 16 && found < 0; ++k) {
          if (list[k] && list[k]->long_term &&
              static_cast<uint32_t>(list[k]->long_term_frame_idx) == s.long_term_pic_num[x][j]) {
            found = k;
          }
        }
      }
      if (found < 0) return false;
      std::rotate(list.begin() + j, list.begin() + found, list.begin() + found + 1);
    }
  }
  const uint32_t slice_bit = static_cast<uint32_t>(slice_index);
  for (int x = 0; x < 2; ++x) {
    const auto& list = x == 0 ? ref_list0_ : ref_list1_;
    const uint32_t active = x == 0 ? s.num_ref_idx_l0_active : s.num_ref_idx_l1_active;
    for (uint32_t i = 0; i < active; ++i) {
      if (i >= 16 || !list[i] || !list[i]->HasSlice(slice_bit)) return false;
    }
  }
  return true;
}

}  // namespace h264_parser
}  // namespace webrtc
