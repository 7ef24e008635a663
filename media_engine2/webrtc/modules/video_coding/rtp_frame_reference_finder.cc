#include "media_engine2/webrtc/modules/video_coding/rtp_frame_reference_finder.h"

#include <algorithm>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

constexpr int kMaxVp9References = 3;
constexpr uint16_t kGopCleanupWindow = 100;
constexpr uint16_t kPaddingCleanupWindow = 100;
constexpr uint16_t kGopRekeyDistance = 10000;
constexpr int64_t kLayerInfoWindow = 50;
constexpr uint16_t kNotYetReceivedWindow = 100;
constexpr uint16_t kUpSwitchWindow = 50;

uint16_t PicIdAdd(uint16_t picture_id, int delta) {
  return static_cast<uint16_t>(
      (picture_id + delta + static_cast<int>(RtpFrameReferenceFinder::kPicIdModulus)) %
      RtpFrameReferenceFinder::kPicIdModulus);
}

bool PicIdAheadOf(uint16_t a, uint16_t b) {
  return AheadOf<uint16_t, RtpFrameReferenceFinder::kPicIdModulus>(a, b);
}

}  // namespace

RtpFrameReferenceFinder::RtpFrameReferenceFinder(OnCompleteFrameCallback* frame_callback)
    : frame_callback_(frame_callback) {}

RtpFrameReferenceFinder::~RtpFrameReferenceFinder() = default;

void RtpFrameReferenceFinder::ManageFrame(std::unique_ptr<RtpFrameObject> frame) {
  rtc::ScopedMutexLock lock(&lock_);
  if (cleared_to_seq_num_ != -1) {
    const auto cleared_to = static_cast<uint16_t>(cleared_to_seq_num_);
    if (AheadOf<uint16_t>(cleared_to, frame->first_seq_num())) return;
    // With nothing decoded for a while the clear point follows the stream:
    // left behind, half the sequence space later every frame, key frames
    // too, would look older than it.
    if (ForwardDiff<uint16_t>(cleared_to, frame->first_seq_num()) > kClearedToReach) {
      ClearToLocked(static_cast<uint16_t>(frame->first_seq_num() - kClearedToReach));
    }
  }
  switch (ManageFrameInternal(frame.get())) {
    case kStash:
      if (stashed_frames_.size() > kMaxStashedFrames) stashed_frames_.pop_back();
      stashed_frames_.push_front(std::move(frame));
      break;
    case kHandOff:
      frame_callback_->OnCompleteFrame(std::move(frame));
      RetryStashedFrames();
      break;
    case kDrop:
      break;
  }
}

void RtpFrameReferenceFinder::RetryStashedFrames() {
  bool complete_frame;
  do {
    complete_frame = false;
    for (auto it = stashed_frames_.begin(); it != stashed_frames_.end();) {
      switch (ManageFrameInternal(it->get())) {
        case kStash:
          ++it;
          break;
        case kHandOff:
          complete_frame = true;
          frame_callback_->OnCompleteFrame(std::move(*it));
          it = stashed_frames_.erase(it);
          break;
        case kDrop:
          it = stashed_frames_.erase(it);
          break;
      }
    }
  } while (complete_frame);
}

RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinder::ManageFrameInternal(
    RtpFrameObject* frame) {
  switch (frame->codec_type()) {
    case kVideoCodecVP8:
      return ManageFrameVp8(frame);
    case kVideoCodecVP9:
      return ManageFrameVp9(frame);
    default:
      return ManageFramePidOrSeqNum(frame, frame->FrameNumber());
  }
}

void RtpFrameReferenceFinder::PaddingReceived(uint16_t seq_num) {
  rtc::ScopedMutexLock lock(&lock_);
  const uint16_t clean_to = static_cast<uint16_t>(seq_num - kPaddingCleanupWindow);
  stashed_padding_.erase(stashed_padding_.begin(), stashed_padding_.lower_bound(clean_to));
  stashed_padding_.insert(seq_num);
  UpdateLastPictureIdWithPadding(seq_num);
  RetryStashedFrames();
}

void RtpFrameReferenceFinder::ClearTo(uint16_t seq_num) {
  rtc::ScopedMutexLock lock(&lock_);
  ClearToLocked(seq_num);
}

void RtpFrameReferenceFinder::ClearToLocked(uint16_t seq_num) {
  cleared_to_seq_num_ = seq_num;
  for (auto it = stashed_frames_.begin(); it != stashed_frames_.end();) {
    if (AheadOf<uint16_t>(seq_num, (*it)->first_seq_num())) {
      it = stashed_frames_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t RtpFrameReferenceFinder::stashed_frames_for_test() const {
  rtc::ScopedMutexLock lock(&lock_);
  return stashed_frames_.size();
}

void RtpFrameReferenceFinder::UpdateLastPictureIdWithPadding(uint16_t seq_num) {
  auto gop_seq_num_it = last_seq_num_gop_.upper_bound(seq_num);
  if (gop_seq_num_it == last_seq_num_gop_.begin()) return;
  --gop_seq_num_it;

  uint16_t next_seq_num_with_padding = static_cast<uint16_t>(gop_seq_num_it->second.second + 1);
  auto padding_it = stashed_padding_.lower_bound(next_seq_num_with_padding);
  while (padding_it != stashed_padding_.end() && *padding_it == next_seq_num_with_padding) {
    gop_seq_num_it->second.second = next_seq_num_with_padding;
    ++next_seq_num_with_padding;
    padding_it = stashed_padding_.erase(padding_it);
  }

  // A group kept alive by padding alone moves its key along, so that it stays
  // within the map's wrap-around window.
  if (ForwardDiff<uint16_t>(gop_seq_num_it->first, seq_num) > kGopRekeyDistance) {
    const auto value = gop_seq_num_it->second;
    last_seq_num_gop_.erase(gop_seq_num_it);
    last_seq_num_gop_[seq_num] = value;
  }
}

RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinder::ManageFramePidOrSeqNum(
    RtpFrameObject* frame, int picture_id) {
  const bool key_frame = frame->frame_type() == kVideoFrameKey;
  if (picture_id != -1) {
    frame->id.picture_id = frame_number_unwrapper_.Unwrap(static_cast<uint16_t>(picture_id));
    frame->num_references = key_frame ? 0 : 1;
    if (key_frame) return kHandOff;
    const absl::optional<int32_t>& ref = frame->ref_frame_number();
    if (ref && *ref > 0) {
      frame->references[0] = frame_number_unwrapper_.Unwrap(static_cast<uint16_t>(*ref));
    } else {
      frame->references[0] = frame->id.picture_id - 1;
    }
    return kHandOff;
  }

  const uint16_t last_seq = frame->last_seq_num();
  if (key_frame) last_seq_num_gop_.emplace(last_seq, std::make_pair(last_seq, last_seq));
  if (last_seq_num_gop_.empty()) return kStash;

  // Forget groups far behind this frame, but keep the last one.
  auto clean_to =
      last_seq_num_gop_.lower_bound(static_cast<uint16_t>(last_seq - kGopCleanupWindow));
  for (auto it = last_seq_num_gop_.begin(); it != clean_to && last_seq_num_gop_.size() > 1;) {
    it = last_seq_num_gop_.erase(it);
  }

  auto seq_num_it = last_seq_num_gop_.upper_bound(last_seq);
  if (seq_num_it == last_seq_num_gop_.begin()) {
    RTC_LOG(LS_WARNING) << "Generic frame with packet range [" << frame->first_seq_num() << ", "
                        << last_seq << "] has no GoP, dropping frame.";
    return kDrop;
  }
  --seq_num_it;

  const uint16_t last_picture_id_gop = seq_num_it->second.first;
  const uint16_t last_picture_id_with_padding_gop = seq_num_it->second.second;
  if (!key_frame &&
      static_cast<uint16_t>(frame->first_seq_num() - 1) != last_picture_id_with_padding_gop) {
    return kStash;
  }

  frame->id.picture_id = last_seq;
  frame->num_references = key_frame ? 0 : 1;
  frame->references[0] = rtp_seq_num_unwrapper_.Unwrap(last_picture_id_gop);
  if (AheadOf<uint16_t>(last_seq, last_picture_id_gop)) {
    seq_num_it->second.first = last_seq;
    seq_num_it->second.second = last_seq;
  }
  last_picture_id_ = last_seq;
  UpdateLastPictureIdWithPadding(last_seq);
  frame->id.picture_id = rtp_seq_num_unwrapper_.Unwrap(last_seq);
  return kHandOff;
}

RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinder::ManageFrameVp8(
    RtpFrameObject* frame) {
  const VideoPacketHeader& header = frame->GetVideoHeader();
  // A VP8 frame must carry the VP8 header; anything else is refused.
  if (!header.HoldsCodecHeader<VideoHeaderVp8>()) return kDrop;
  const VideoHeaderVp8& vp8 = header.CodecHeader<VideoHeaderVp8>();
  if (vp8.picture_id == -1 || vp8.temporal_idx == kNoTemporalIdx || vp8.tl0_pic_idx == -1) {
    return ManageFramePidOrSeqNum(frame, vp8.picture_id);
  }
  if (vp8.temporal_idx >= kMaxTemporalLayers) return kDrop;

  const uint16_t picture_id = static_cast<uint16_t>(vp8.picture_id % kPicIdModulus);
  frame->id.picture_id = picture_id;
  if (last_picture_id_ == -1) last_picture_id_ = picture_id;

  if (PicIdAheadOf(picture_id, static_cast<uint16_t>(last_picture_id_))) {
    do {
      last_picture_id_ = PicIdAdd(static_cast<uint16_t>(last_picture_id_), 1);
      not_yet_received_frames_.insert(static_cast<uint16_t>(last_picture_id_));
    } while (last_picture_id_ != picture_id);
  }

  const int64_t unwrapped_tl0 = tl0_unwrapper_.Unwrap(static_cast<uint8_t>(vp8.tl0_pic_idx & 0xFF));

  layer_info_.erase(layer_info_.begin(), layer_info_.lower_bound(unwrapped_tl0 - kLayerInfoWindow));
  not_yet_received_frames_.erase(
      not_yet_received_frames_.begin(),
      not_yet_received_frames_.lower_bound(PicIdAdd(picture_id, -kNotYetReceivedWindow)));

  if (frame->frame_type() == kVideoFrameKey) {
    frame->num_references = 0;
    std::array<int16_t, kMaxTemporalLayers> empty;
    empty.fill(-1);
    layer_info_.emplace(unwrapped_tl0, empty);
    UpdateLayerInfoVp8(frame, unwrapped_tl0, vp8.temporal_idx);
    return kHandOff;
  }

  auto layer_info_it = layer_info_.find(vp8.temporal_idx == 0 ? unwrapped_tl0 - 1 : unwrapped_tl0);
  if (layer_info_it == layer_info_.end()) return kStash;

  if (vp8.temporal_idx == 0) {
    layer_info_it = layer_info_.emplace(unwrapped_tl0, layer_info_it->second).first;
    frame->num_references = 1;
    frame->references[0] = layer_info_it->second[0];
    UpdateLayerInfoVp8(frame, unwrapped_tl0, vp8.temporal_idx);
    return kHandOff;
  }

  if (vp8.layer_sync) {
    frame->num_references = 1;
    frame->references[0] = layer_info_it->second[0];
    UpdateLayerInfoVp8(frame, unwrapped_tl0, vp8.temporal_idx);
    return kHandOff;
  }

  frame->num_references = 0;
  for (uint8_t layer = 0; layer <= vp8.temporal_idx; ++layer) {
    const int16_t stored = layer_info_it->second[layer];
    if (stored == -1) return kStash;
    const uint16_t ref = static_cast<uint16_t>(stored);
    // A reference newer than the frame: the layer structure broke.
    if (PicIdAheadOf(ref, picture_id)) return kDrop;
    auto not_received_it = not_yet_received_frames_.upper_bound(ref);
    if (not_received_it != not_yet_received_frames_.end() &&
        PicIdAheadOf(picture_id, *not_received_it)) {
      return kStash;
    }
    if (!PicIdAheadOf(picture_id, ref)) {
      RTC_LOG(LS_WARNING) << "Frame with picture id " << picture_id << " and packet range ["
                          << frame->first_seq_num() << ", " << frame->last_seq_num()
                          << "] already received, "
                          << " dropping frame.";
      return kDrop;
    }
    ++frame->num_references;
    frame->references[layer] = ref;
  }
  UpdateLayerInfoVp8(frame, unwrapped_tl0, vp8.temporal_idx);
  return kHandOff;
}

void RtpFrameReferenceFinder::UpdateLayerInfoVp8(RtpFrameObject* frame, int64_t unwrapped_tl0,
                                                 uint8_t temporal_idx) {
  const uint16_t picture_id = static_cast<uint16_t>(frame->id.picture_id);
  auto layer_info_it = layer_info_.find(unwrapped_tl0);
  while (layer_info_it != layer_info_.end()) {
    const int16_t stored = layer_info_it->second[temporal_idx];
    if (stored != -1 && PicIdAheadOf(static_cast<uint16_t>(stored), picture_id)) break;
    layer_info_it->second[temporal_idx] = static_cast<int16_t>(picture_id);
    ++unwrapped_tl0;
    layer_info_it = layer_info_.find(unwrapped_tl0);
  }
  not_yet_received_frames_.erase(picture_id);
  UnwrapPictureIds(frame);
}

void RtpFrameReferenceFinder::UnwrapPictureIds(RtpFrameObject* frame) {
  for (size_t i = 0; i < frame->num_references; ++i) {
    frame->references[i] = unwrapper_.Unwrap(static_cast<uint16_t>(frame->references[i]));
  }
  frame->id.picture_id = unwrapper_.Unwrap(static_cast<uint16_t>(frame->id.picture_id));
}

RtpFrameReferenceFinder::FrameDecision RtpFrameReferenceFinder::ManageFrameVp9(
    RtpFrameObject* frame) {
  const VideoPacketHeader& header = frame->GetVideoHeader();
  if (!header.HoldsCodecHeader<VideoHeaderVp9>()) return kDrop;
  const VideoHeaderVp9& vp9 = header.CodecHeader<VideoHeaderVp9>();
  if (vp9.picture_id == -1 || vp9.temporal_idx == kNoTemporalIdx) {
    return ManageFramePidOrSeqNum(frame, vp9.picture_id);
  }

  frame->id.spatial_layer = vp9.spatial_idx;
  frame->inter_layer_predicted = vp9.inter_layer_predicted;
  const uint16_t picture_id = static_cast<uint16_t>(vp9.picture_id % kPicIdModulus);
  frame->id.picture_id = picture_id;
  if (last_picture_id_ == -1) last_picture_id_ = picture_id;

  if (vp9.flexible_mode) {
    if (vp9.num_ref_pics > kMaxVp9References) return kDrop;
    frame->num_references = vp9.num_ref_pics;
    for (size_t i = 0; i < frame->num_references; ++i) {
      frame->references[i] = PicIdAdd(picture_id, -vp9.pid_diff[i]);
    }
    UnwrapPictureIds(frame);
    return kHandOff;
  }

  if (vp9.tl0_pic_idx == -1) {
    RTC_LOG(LS_WARNING) << "TL0PICIDX is expected to be present in non-flexible mode.";
    return kDrop;
  }
  const int64_t unwrapped_tl0 = tl0_unwrapper_.Unwrap(static_cast<uint8_t>(vp9.tl0_pic_idx & 0xFF));

  GofInfo* info = nullptr;
  if (vp9.ss_data_available) {
    if (vp9.temporal_idx != 0) {
      RTC_LOG(LS_WARNING) << "Received scalability structure on a non base layer frame. "
                             "Scalability structure ignored.";
    } else {
      if (vp9.gof.num_frames_in_gof > kMaxVp9FramesInGof) return kDrop;
      Vp9Gof gof;
      if (vp9.gof.num_frames_in_gof == 0) {
        RTC_LOG(LS_WARNING) << "Number of frames in GOF is zero. Assume that stream has only "
                               "one temporal layer.";
        gof.num_frames_in_gof = 1;
        gof.num_ref_pics[0] = 1;
        gof.pid_diff[0][0] = 1;
      } else {
        gof.num_frames_in_gof = vp9.gof.num_frames_in_gof;
        for (uint32_t f = 0; f < gof.num_frames_in_gof; ++f) {
          // More references than a frame can name make the structure unusable.
          if (vp9.gof.num_ref_pics[f] > kMaxVp9References) return kDrop;
          gof.temporal_idx[f] = vp9.gof.temporal_idx[f];
          gof.temporal_up_switch[f] = vp9.gof.temporal_up_switch[f];
          gof.num_ref_pics[f] = vp9.gof.num_ref_pics[f];
          for (int r = 0; r < kMaxVp9References; ++r) gof.pid_diff[f][r] = vp9.gof.pid_diff[f][r];
        }
      }
      current_ss_idx_ = static_cast<uint8_t>((current_ss_idx_ + 1) % kMaxScalabilityStructures);
      gof.pid_start = picture_id;
      scalability_structures_[current_ss_idx_] = gof;
      gof_info_.emplace(unwrapped_tl0,
                        GofInfo{&scalability_structures_[current_ss_idx_], picture_id});
    }
    auto gof_info_it = gof_info_.find(unwrapped_tl0);
    if (gof_info_it == gof_info_.end()) return kStash;
    info = &gof_info_it->second;
    if (frame->frame_type() == kVideoFrameKey) {
      frame->num_references = 0;
      FrameReceivedVp9(picture_id, info);
      UnwrapPictureIds(frame);
      return kHandOff;
    }
  } else {
    if (frame->frame_type() == kVideoFrameKey) {
      RTC_LOG(LS_WARNING) << "Received keyframe without scalability structure";
      return kDrop;
    }
    auto gof_info_it = gof_info_.find(vp9.temporal_idx == 0 ? unwrapped_tl0 - 1 : unwrapped_tl0);
    if (gof_info_it == gof_info_.end()) return kStash;
    if (vp9.temporal_idx == 0) {
      gof_info_it =
          gof_info_.emplace(unwrapped_tl0, GofInfo{gof_info_it->second.gof, picture_id}).first;
    }
    info = &gof_info_it->second;
  }

  gof_info_.erase(gof_info_.begin(), gof_info_.lower_bound(unwrapped_tl0 - kLayerInfoWindow));

  FrameReceivedVp9(picture_id, info);
  if (MissingRequiredFrameVp9(picture_id, *info)) return kStash;

  if (vp9.temporal_up_switch) up_switch_.emplace(picture_id, vp9.temporal_idx);
  up_switch_.erase(up_switch_.begin(),
                   up_switch_.lower_bound(PicIdAdd(picture_id, -kUpSwitchWindow)));

  const Vp9Gof& gof = *info->gof;
  const size_t diff = ForwardDiff<uint16_t, kPicIdModulus>(gof.pid_start, picture_id);
  const size_t gof_idx = diff % gof.num_frames_in_gof;
  frame->num_references = gof.num_ref_pics[gof_idx];
  for (size_t i = 0; i < frame->num_references; ++i) {
    frame->references[i] = PicIdAdd(picture_id, -gof.pid_diff[gof_idx][i]);
    // An up switch between the reference and this frame means the frame
    // must not depend on that reference.
    if (UpSwitchInIntervalVp9(picture_id, vp9.temporal_idx,
                              static_cast<uint16_t>(frame->references[i]))) {
      --frame->num_references;
    }
  }
  UnwrapPictureIds(frame);
  return kHandOff;
}

bool RtpFrameReferenceFinder::FrameReceivedVp9(uint16_t picture_id, GofInfo* info) {
  const Vp9Gof& gof = *info->gof;
  const size_t num_frames = std::min<size_t>(gof.num_frames_in_gof, kMaxVp9FramesInGof);
  if (PicIdAheadOf(picture_id, info->last_picture_id)) {
    size_t diff = ForwardDiff<uint16_t, kPicIdModulus>(gof.pid_start, info->last_picture_id);
    size_t gof_idx = diff % num_frames;
    uint16_t last_picture_id = PicIdAdd(info->last_picture_id, 1);
    while (last_picture_id != picture_id) {
      gof_idx = (gof_idx + 1) % num_frames;
      const uint8_t temporal_idx = gof.temporal_idx[gof_idx];
      if (temporal_idx >= kMaxTemporalLayers) {
        RTC_LOG(LS_WARNING) << "At most " << kMaxTemporalLayers << " temporal "
                            << "layers are supported.";
        return false;
      }
      missing_frames_for_layer_[temporal_idx].insert(last_picture_id);
      last_picture_id = PicIdAdd(last_picture_id, 1);
    }
    info->last_picture_id = last_picture_id;
    return true;
  }
  const size_t diff = ForwardDiff<uint16_t, kPicIdModulus>(gof.pid_start, picture_id);
  const uint8_t temporal_idx = gof.temporal_idx[diff % num_frames];
  if (temporal_idx >= kMaxTemporalLayers) {
    RTC_LOG(LS_WARNING) << "At most " << kMaxTemporalLayers << " temporal "
                        << "layers are supported.";
    return false;
  }
  missing_frames_for_layer_[temporal_idx].erase(picture_id);
  return true;
}

bool RtpFrameReferenceFinder::MissingRequiredFrameVp9(uint16_t picture_id, const GofInfo& info) {
  const Vp9Gof& gof = *info.gof;
  const size_t diff = ForwardDiff<uint16_t, kPicIdModulus>(gof.pid_start, picture_id);
  const size_t gof_idx = diff % gof.num_frames_in_gof;
  const uint8_t temporal_idx = gof.temporal_idx[gof_idx];
  if (temporal_idx >= kMaxTemporalLayers) {
    RTC_LOG(LS_WARNING) << "At most " << kMaxTemporalLayers << " temporal "
                        << "layers are supported.";
    return true;
  }
  for (size_t i = 0; i < gof.num_ref_pics[gof_idx]; ++i) {
    const uint16_t ref_pid = PicIdAdd(picture_id, -gof.pid_diff[gof_idx][i]);
    for (size_t layer = 0; layer < temporal_idx; ++layer) {
      auto missing_it = missing_frames_for_layer_[layer].lower_bound(ref_pid);
      if (missing_it != missing_frames_for_layer_[layer].end() &&
          PicIdAheadOf(picture_id, *missing_it)) {
        return true;
      }
    }
  }
  return false;
}

bool RtpFrameReferenceFinder::UpSwitchInIntervalVp9(uint16_t picture_id, uint8_t temporal_idx,
                                                    uint16_t pid_ref) {
  for (auto it = up_switch_.upper_bound(pid_ref);
       it != up_switch_.end() && PicIdAheadOf(picture_id, it->first); ++it) {
    if (it->second < temporal_idx) return true;
  }
  return false;
}

}  // namespace webrtc
