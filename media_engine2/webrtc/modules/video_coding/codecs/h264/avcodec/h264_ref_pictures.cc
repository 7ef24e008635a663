// Reference picture tracking of the encoder-side stream parser: the picture
// buffer with its sliding window and record pool, frame_num gaps, resets and
// the memory management operations.
#include <utility>

#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/internal_parser_h264.h"

namespace webrtc {
namespace h264_parser {
namespace {

// A backward frame_num step at least this far forward means a missed IDR.
constexpr uint32_t kFrameNumWrapReset = 30001;

}  // namespace

int RefPictureBuffer::Count() const {
  int n = 0;
  while (n < kSlots && slots_[n]) ++n;
  return n;
}

void RefPictureBuffer::Recycle(std::shared_ptr<RefPicture> record) {
  if (record && pool_.size() < kPoolSize) pool_.push_back(std::move(record));
}

std::shared_ptr<RefPicture> RefPictureBuffer::TakeRecord() {
  std::shared_ptr<RefPicture> record;
  if (!pool_.empty()) {
    record = std::move(pool_.back());
    pool_.pop_back();
    record->Reset();
  } else {
    record = std::make_shared<RefPicture>();
  }
  return record;
}

void RefPictureBuffer::RemoveAt(int index) {
  std::shared_ptr<RefPicture> removed = std::move(slots_[index]);
  for (int i = index; i + 1 < kSlots; ++i) slots_[i] = std::move(slots_[i + 1]);
  slots_[kSlots - 1].reset();
  Recycle(std::move(removed));
}

void RefPictureBuffer::RemoveReference(int32_t long_term_key, int32_t short_term_key) {
  for (int i = 0; i < kSlots && slots_[i]; ++i) {
    const RefPicture& p = *slots_[i];
    if ((p.long_term && long_term_key != -1 && p.long_term_frame_idx == long_term_key) ||
        (!p.long_term && short_term_key != -1 && p.frame_num == short_term_key)) {
      RemoveAt(i);
      return;
    }
  }
}

void RefPictureBuffer::Clear() {
  prev_ref_frame_num_ = -1;
  for (auto& slot : slots_) Recycle(std::move(slot));
  for (auto& slot : slots_) slot.reset();
}

void RefPictureBuffer::InsertReference(std::shared_ptr<RefPicture> picture) {
  const auto& slices = parser_->slices_;
  if (slices.empty() || !slices[0]->sps || !picture) return;
  const int max = static_cast<int>(slices[0]->sps->max_num_ref_frames);
  if (max == 0 || max > 16) return;
  // Sliding window: the oldest short-term reference makes room. When only
  // long-term references are held, the last one in slot order goes.
  while (Count() >= max) {
    int victim = -1;
    for (int i = 0; i < kSlots && slots_[i] && victim < 0; ++i) {
      if (!slots_[i]->long_term) victim = i;
    }
    RemoveAt(victim >= 0 ? victim : Count() - 1);
  }
  const int count = Count();
  int pos = count;
  if (picture->long_term) {
    for (int i = 0; i < count; ++i) {
      if (!slots_[i]->long_term || slots_[i]->long_term_frame_idx <= picture->long_term_frame_idx) {
        pos = i;
        break;
      }
    }
    for (int i = count; i > pos; --i) slots_[i] = std::move(slots_[i - 1]);
  }
  prev_ref_frame_num_ = picture->frame_num;
  picture->reference = true;
  slots_[pos] = std::move(picture);
}

void InternalParserH264::Flush() {
  ref_buffer_->Clear();
  last_width_ = 0;
  last_height_ = 0;
  prev_pic_order_cnt_msb_ = 0;
  prev_pic_order_cnt_lsb_ = 0;
  prev_frame_num_ = 0;
  prev_frame_num_offset_ = 0;
}

void InternalParserH264::ResetReferences() { Flush(); }

void InternalParserH264::UpdateFrameNumWrap() {
  if (slices_.empty() || !slices_[0]->sps) return;
  const int64_t current = slices_[0]->frame_num;
  const int64_t max_frame_num = slices_[0]->sps->max_frame_num;
  for (int i = 0; i < RefPictureBuffer::kSlots && ref_buffer_->slot(i); ++i) {
    RefPicture& p = *ref_buffer_->slot(i);
    p.pic_num =
        static_cast<int32_t>(p.frame_num > current ? p.frame_num - max_frame_num : p.frame_num);
  }
}

int InternalParserH264::HandleFrameNumGap() {
  if (slices_.empty() || !slices_[0]->sps) return -1;
  const SliceHeader& first = *slices_[0];
  const SeqParameterSet& sps = *first.sps;
  if ((last_height_ != 0 && last_height_ != sps.height) ||
      (last_width_ != 0 && last_width_ != sps.width)) {
    bool has_i = false;
    for (const auto& slice : slices_) has_i = has_i || slice->slice_type == kSliceI;
    if (!has_i) {
      H264_PARSE_FAIL("Fail to parse: Wait for I frame to reinit. ");
      return -1;
    }
    Flush();
  }
  const int64_t max_frame_num = sps.max_frame_num;
  // A frame_num that did not read is not tracked.
  if (first.frame_num >= max_frame_num) return -1;
  const int64_t cur = first.frame_num;
  const int64_t prev = ref_buffer_->prev_ref_frame_num();
  if (cur < prev && static_cast<uint32_t>(cur - prev + max_frame_num) >= kFrameNumWrapReset) {
    RTC_LOG(LS_VERBOSE) << "Idr miss, internal frn wrap around, reset. prevfrn (" << prev << ")"
                        << "cfrn (" << cur << ")"
                        << "maxfrn (" << max_frame_num << ")" << __LINE__;
    Flush();
    return 0;
  }
  if (first.idr_pic_flag) {
    Flush();
    return 0;
  }
  if (cur == prev) return -1;
  UpdateFrameNumWrap();
  if (cur == prev + 1 || cur == (prev + 1) % max_frame_num) return 0;
  // Gap: non-existing frames with empty masks, so nothing that refers to them
  // counts as decodable.
  std::shared_ptr<RefPicture> seed;
  for (int i = 0; i < RefPictureBuffer::kSlots && ref_buffer_->slot(i); ++i) {
    if (!seed || ref_buffer_->slot(i)->order_count > seed->order_count) seed = ref_buffer_->slot(i);
  }
  for (int64_t f = (prev + 1) % max_frame_num; f != cur; f = (f + 1) % max_frame_num) {
    ref_buffer_->set_prev_ref_frame_num(static_cast<int32_t>(f));
    std::shared_ptr<RefPicture> frame = ref_buffer_->TakeRecord();
    frame->frame_num = static_cast<int32_t>(f);
    frame->reference = true;
    frame->order_count = seed ? seed->order_count + 2 : 0;
    seed = frame;
    ref_buffer_->InsertReference(std::move(frame));
  }
  UpdateFrameNumWrap();
  return 0;
}

void InternalParserH264::MarkReferences() {
  if (slices_.empty() || !slices_[0]->sps || !current_) return;
  const SliceHeader& first = *slices_[0];
  const SeqParameterSet& sps = *first.sps;
  operation5_ = false;
  if (first.nal_ref_idc != 0 && sps.max_num_ref_frames > 0) {
    const int64_t curr_pic_num = first.frame_num;
    auto find = [this](bool long_term, auto match) -> std::shared_ptr<RefPicture> {
      for (int i = 0; i < RefPictureBuffer::kSlots && ref_buffer_->slot(i); ++i) {
        const auto& p = ref_buffer_->slot(i);
        if (p->long_term == long_term && match(*p)) return p;
      }
      return nullptr;
    };
    if (first.idr_pic_flag) {
      current_->long_term = first.long_term_reference_flag;
      if (current_->long_term) current_->long_term_frame_idx = 0;
    } else if (first.adaptive_ref_pic_marking_mode_flag) {
      for (const MmcoEntry& e : first.mmco) {
        const uint32_t op = e.memory_management_control_operation;
        if (op == 0) break;
        const int64_t pic_num = curr_pic_num - (int64_t{e.difference_of_pic_nums_minus1} + 1);
        if (op == 1) {
          auto p = find(false, [pic_num](const RefPicture& r) { return r.pic_num == pic_num; });
          if (p) ref_buffer_->RemoveReference(-1, p->frame_num);
        } else if (op == 2) {
          auto p = find(true, [&e](const RefPicture& r) {
            return static_cast<uint32_t>(r.long_term_frame_idx) == e.long_term_pic_num;
          });
          if (p) ref_buffer_->RemoveReference(p->long_term_frame_idx, -1);
        } else if (op == 3) {
          auto p = find(false, [pic_num](const RefPicture& r) { return r.pic_num == pic_num; });
          if (p) {
            p->long_term = true;
            p->long_term_frame_idx = static_cast<int32_t>(e.long_term_frame_idx);
          }
        } else if (op == 4) {
          const int64_t max_idx = int64_t{e.max_long_term_frame_idx_plus1} - 1;
          for (;;) {
            auto p = find(
                true, [max_idx](const RefPicture& r) { return r.long_term_frame_idx > max_idx; });
            if (!p) break;
            ref_buffer_->RemoveReference(p->long_term_frame_idx, -1);
          }
        } else if (op == 5) {
          operation5_ = true;
        } else if (op == 6) {
          const int32_t idx = static_cast<int32_t>(e.long_term_frame_idx);
          if (idx >= 0) ref_buffer_->RemoveReference(idx, -1);
          current_->long_term = true;
          current_->long_term_frame_idx = idx;
        }
      }
    }
    // The buffer keeps the record; the next picture takes a fresh one.
    ref_buffer_->InsertReference(std::move(current_));
    current_.reset();
  }
  last_width_ = sps.width;
  last_height_ = sps.height;
}

}  // namespace h264_parser
}  // namespace webrtc
