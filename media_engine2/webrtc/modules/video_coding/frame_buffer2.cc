#include "media_engine2/webrtc/modules/video_coding/frame_buffer2.h"

#include <algorithm>
#include <cstdlib>
#include <queue>
#include <utility>

#include "media_engine2/webrtc/modules/video_coding/frame_object.h"
#include "media_engine2/webrtc/modules/video_coding/include/video_coding_defines.h"
#include "media_engine2/webrtc/modules/video_coding/jitter_estimator.h"
#include "media_engine2/webrtc/modules/video_coding/rsfec_codec.h"
#include "media_engine2/webrtc/modules/video_coding/timing.h"
#include "media_engine2/webrtc/rtc_base/experiments/rtt_mult_experiment.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/numerics/sequence_number_util.h"
#include "media_engine2/webrtc/rtc_base/trace_event.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {

namespace {

constexpr int64_t kMaxAllowedFrameDelayMs = 5;
constexpr int64_t kLogNonDecodedIntervalMs = 5000;
constexpr int64_t kMaxVideoDelayMs = 10000;
// The frame of the stage intervals that the buffer stamps.
constexpr size_t kFrameBufferStage = 5;

bool IsKeyFrame(const EncodedFrame& frame) { return frame.num_references == 0; }

}  // namespace

FrameBuffer::FrameBuffer(Clock* clock, VCMJitterEstimator* jitter_estimator, VCMTiming* timing,
                         ReceiveStatisticsCallback* stats_callback, bool report_frame_arrivals)
    : clock_(clock),
      new_continuous_frame_event_(false, false),
      jitter_estimator_(jitter_estimator),
      timing_(timing),
      inter_frame_delay_(clock->TimeInMilliseconds()),
      last_decoded_frame_(frames_.end()),
      last_continuous_frame_(frames_.end()),
      last_reported_frame_(frames_.end()),
      next_frame_(frames_.end()),
      stats_callback_(stats_callback),
      report_frame_arrivals_(report_frame_arrivals) {}

FrameBuffer::~FrameBuffer() = default;

FrameBuffer::ReturnReason FrameBuffer::NextFrame(int64_t max_wait_time_ms,
                                                 std::unique_ptr<EncodedFrame>* frame_out,
                                                 std::vector<FrameArrivalReport>* arrivals,
                                                 bool keyframe_required) {
  rtc::ScopedTraceEvent trace("webrtc", "FrameBuffer::NextFrame");
  // A frame that could not be rebuilt leaves the rest of the wait to run:
  // loop over it rather than recurse.
  while (true) {
    int64_t remaining_ms = 0;
    const ReturnReason reason =
        NextFrameOnce(max_wait_time_ms, frame_out, arrivals, keyframe_required, &remaining_ms);
    if (reason != kTimeout || remaining_ms < 1) return reason;
    max_wait_time_ms = remaining_ms;
    keyframe_required = false;
  }
}

FrameBuffer::ReturnReason FrameBuffer::NextFrameOnce(int64_t max_wait_time_ms,
                                                     std::unique_ptr<EncodedFrame>* frame_out,
                                                     std::vector<FrameArrivalReport>* arrivals,
                                                     bool keyframe_required,
                                                     int64_t* remaining_ms) {
  const int64_t latest_return_time_ms = clock_->TimeInMilliseconds() + max_wait_time_ms;
  int64_t wait_ms = max_wait_time_ms;
  int64_t now_ms = 0;
  const size_t reports_at_entry = arrivals != nullptr ? arrivals->size() : 0;
  while (true) {
    now_ms = clock_->TimeInMilliseconds();
    bool reports_ready = false;
    {
      rtc::ScopedMutexLock lock(&crit_);
      new_continuous_frame_event_.Reset();
      if (stopped_) return kStopped;
      if (report_frame_arrivals_ && arrivals != nullptr) CollectFrameArrivals(arrivals);
      wait_ms = max_wait_time_ms;
      next_frame_ = frames_.end();
      auto frame_it =
          last_decoded_frame_ == frames_.end() ? frames_.begin() : std::next(last_decoded_frame_);
      const auto continuous_end_it = last_continuous_frame_ == frames_.end()
                                         ? frames_.end()
                                         : std::next(last_continuous_frame_);
      for (; frame_it != continuous_end_it && frame_it != frames_.end(); ++frame_it) {
        FrameInfo& info = frame_it->second;
        if (!info.continuous || info.num_missing_decodable > 0 || !info.frame) continue;
        EncodedFrame* frame = info.frame.get();
        if (keyframe_required && !IsKeyFrame(*frame)) continue;
        next_frame_ = frame_it;
        if (frame->RenderTime() == -1) {
          frame->render_time_ms = timing_->RenderTimeMs(frame->rtp_timestamp, now_ms);
        }
        wait_ms = timing_->MaxWaitingTime(frame->RenderTime(), now_ms);
        // A frame already this late is passed over for a later one: frames
        // that cannot be shown in time are skipped.
        if (wait_ms >= -kMaxAllowedFrameDelayMs) break;
      }
      // New reports go out now unless a frame is due now as well: waiting
      // would hold them for the whole wait when the insertion's wake-up came
      // before the event was reset above.
      if (arrivals != nullptr && arrivals->size() > reports_at_entry &&
          (next_frame_ == frames_.end() || wait_ms > 0)) {
        next_frame_ = frames_.end();
        reports_ready = true;
      }
    }
    if (reports_ready) break;
    wait_ms = std::max<int64_t>(0, std::min(wait_ms, latest_return_time_ms - now_ms));
    if (!new_continuous_frame_event_.Wait(static_cast<int>(wait_ms))) break;
  }

  {
    rtc::ScopedMutexLock lock(&crit_);
    now_ms = clock_->TimeInMilliseconds();
    if (next_frame_ != frames_.end()) {
      const auto decoded_it = next_frame_;
      std::unique_ptr<EncodedFrame> frame = std::move(decoded_it->second.frame);
      if (!frame->delayed_by_retransmission()) {
        int64_t frame_delay_ms = 0;
        if (inter_frame_delay_.CalculateDelay(frame->rtp_timestamp, &frame_delay_ms,
                                              frame->ReceivedTime())) {
          jitter_estimator_->UpdateEstimate(frame_delay_ms, frame->_length, false);
        }
        double rtt_mult = protection_mode_ == 3 ? 0.0 : 1.0;
        if (RttMultExperiment::RttMultEnabled()) rtt_mult = RttMultExperiment::GetRttMultValue();
        timing_->SetJitterDelay(jitter_estimator_->GetJitterEstimate(rtt_mult));
        timing_->UpdateCurrentDelay(frame->RenderTime(), now_ms);
      } else if (RttMultExperiment::RttMultEnabled() ||
                 field_trial::IsEnabled("WebRTC-AddRttToPlayoutDelay")) {
        jitter_estimator_->FrameNacked();
      }
      if (IsRenderTimingInvalid(*frame, now_ms)) {
        jitter_estimator_->Reset();
        timing_->Reset();
        frame->render_time_ms = timing_->RenderTimeMs(frame->rtp_timestamp, now_ms);
      }
      UpdateJitterDelay();
      UpdateTimingFrameInfo();
      PropagateDecodability(decoded_it->second);

      if (last_decoded_frame_ != frames_.end()) {
        const FrameKey& last_key = last_decoded_frame_->first;
        const bool higher_layer_of_last = frame->rtp_timestamp == last_decoded_frame_timestamp_ &&
                                          frame->id.picture_id == last_key.picture_id &&
                                          frame->id.spatial_layer > last_key.spatial_layer;
        if (!higher_layer_of_last &&
            AheadOrAt<uint32_t>(last_decoded_frame_timestamp_, frame->rtp_timestamp)) {
          RTC_LOG(LS_WARNING) << "Frame with (timestamp:picture_id:spatial_id) ("
                              << frame->rtp_timestamp << ":" << frame->id.picture_id << ":"
                              << static_cast<int>(frame->id.spatial_layer) << ")"
                              << " sent to decoder after frame with"
                              << " (timestamp:picture_id:spatial_id) ("
                              << last_decoded_frame_timestamp_ << ":" << last_key.picture_id << ":"
                              << static_cast<int>(last_key.spatial_layer) << ").";
        }
      }
      AdvanceLastDecodedFrame(decoded_it);
      last_decoded_frame_timestamp_ = frame->rtp_timestamp;
      frame->stage_intervals[kFrameBufferStage].end_ms = clock_->TimeInMilliseconds();
      *frame_out = std::move(frame);
    }
  }

  // Reed-Solomon recovery is slow: outside the lock, on the decoding thread.
  if (*frame_out && (*frame_out)->IsRsfecFrame()) {
    if (!rsfec_frame_decoder_) rsfec_frame_decoder_ = std::make_unique<RsfecFrameDecoder>();
    // Only frame objects carry Reed-Solomon blocks.
    std::unique_ptr<RtpFrameObject> rtp_frame(static_cast<RtpFrameObject*>(frame_out->release()));
    if (rsfec_frame_decoder_->RecoverFrame(&rtp_frame) >= 0) *frame_out = std::move(rtp_frame);
    rsfec_frames_rebuilt_.store(rsfec_frame_decoder_->frames_rebuilt());
    rsfec_frames_repaired_.store(rsfec_frame_decoder_->frames_repaired());
  }
  if (*frame_out) return kFrameFound;
  if (arrivals != nullptr && !arrivals->empty()) return kFrameFound;
  *remaining_ms = std::max<int64_t>(0, latest_return_time_ms - now_ms);
  return kTimeout;
}

void FrameBuffer::SetProtectionMode(int mode) {
  rtc::ScopedTraceEvent trace("webrtc", "FrameBuffer::SetProtectionMode");
  rtc::ScopedMutexLock lock(&crit_);
  protection_mode_ = mode;
}

void FrameBuffer::Start() {
  rtc::ScopedTraceEvent trace("webrtc", "FrameBuffer::Start");
  rtc::ScopedMutexLock lock(&crit_);
  stopped_ = false;
}

void FrameBuffer::Restart() {
  rtc::ScopedTraceEvent trace("webrtc", "FrameBuffer::Restart");
  rtc::ScopedMutexLock lock(&crit_);
  ClearFramesAndHistory();
  jitter_estimator_->Reset();
  timing_->Reset();
  inter_frame_delay_.Reset(clock_->TimeInMilliseconds());
}

void FrameBuffer::Stop() {
  rtc::ScopedTraceEvent trace("webrtc", "FrameBuffer::Stop");
  rtc::ScopedMutexLock lock(&crit_);
  stopped_ = true;
  new_continuous_frame_event_.Set();
}

void FrameBuffer::UpdateRtt(int64_t rtt_ms) {
  rtc::ScopedMutexLock lock(&crit_);
  jitter_estimator_->UpdateRtt(rtt_ms);
}

bool FrameBuffer::HasValidReferences(const EncodedFrame& frame) const {
  if (frame.id.picture_id < 0) return false;
  if (frame.num_references > EncodedFrame::kMaxFrameReferences) return false;
  for (size_t i = 0; i < frame.num_references; ++i) {
    if (frame.references[i] < 0 || frame.references[i] >= frame.id.picture_id) return false;
    for (size_t j = i + 1; j < frame.num_references; ++j) {
      if (frame.references[i] == frame.references[j]) return false;
    }
  }
  return !(frame.inter_layer_predicted && frame.id.spatial_layer == 0);
}

int FrameBuffer::PlaceholderCount() const {
  return std::max(0, static_cast<int>(frames_.size()) - num_frames_buffered_ - num_frames_history_);
}

int64_t FrameBuffer::InsertFrame(std::unique_ptr<EncodedFrame> frame) {
  rtc::ScopedTraceEvent trace("webrtc", "FrameBuffer::InsertFrame");
  frame->stage_intervals[kFrameBufferStage].begin_ms = clock_->TimeInMilliseconds();
  rtc::ScopedMutexLock lock(&crit_);

  const FrameKey key = frame->id;
  int64_t last_continuous_picture_id =
      last_continuous_frame_ == frames_.end() ? -1 : last_continuous_frame_->first.picture_id;

  if (!HasValidReferences(*frame)) {
    RTC_LOG(LS_WARNING) << "Frame with (picture_id:spatial_id) (" << key.picture_id << ":"
                        << static_cast<int>(key.spatial_layer)
                        << ") has invalid frame references, dropping frame.";
    return last_continuous_picture_id;
  }

  if (num_frames_buffered_ >= kMaxFramesBuffered || PlaceholderCount() >= kMaxPlaceholders) {
    if (IsKeyFrame(*frame)) {
      RTC_LOG(LS_WARNING) << "Inserting keyframe (picture_id:spatial_id) (" << key.picture_id << ":"
                          << static_cast<int>(key.spatial_layer) << ") but buffer is full, clearing"
                          << " buffer and inserting the frame.";
      ClearFramesAndHistory();
    } else {
      RTC_LOG(LS_WARNING) << "Frame with (picture_id:spatial_id) (" << key.picture_id << ":"
                          << static_cast<int>(key.spatial_layer)
                          << ") could not be inserted due to the frame "
                          << "buffer being full, dropping frame.";
      return last_continuous_picture_id;
    }
  }

  if (last_decoded_frame_ != frames_.end() && !(last_decoded_frame_->first < key)) {
    if (AheadOf<uint32_t>(frame->rtp_timestamp, last_decoded_frame_timestamp_) &&
        IsKeyFrame(*frame)) {
      RTC_LOG(LS_WARNING) << "A jump in picture id was detected, clearing buffer.";
      ClearFramesAndHistory();
      last_continuous_picture_id = -1;
    } else {
      RTC_LOG(LS_WARNING) << "Frame with (picture_id:spatial_id) (" << key.picture_id << ":"
                          << static_cast<int>(key.spatial_layer) << ") inserted after frame ("
                          << last_decoded_frame_->first.picture_id << ":"
                          << static_cast<int>(last_decoded_frame_->first.spatial_layer)
                          << ") was handed off for decoding, dropping frame.";
      return last_continuous_picture_id;
    }
  }

  auto info = frames_.emplace(key, FrameInfo()).first;
  if (info->second.frame) {
    RTC_LOG(LS_WARNING) << "Frame with (picture_id:spatial_id) (" << key.picture_id << ":"
                        << static_cast<int>(key.spatial_layer)
                        << ") already inserted, dropping frame.";
    return last_continuous_picture_id;
  }

  if (stats_callback_ != nullptr) {
    stats_callback_->OnFrameComplete(IsKeyFrame(*frame), frame->_length, frame->content_type_);
  }

  if (!UpdateFrameInfoWithIncomingFrame(*frame, info)) {
    // An entry nothing waits for would only fill the map.
    if (info->second.num_dependent_frames == 0) frames_.erase(info);
    return last_continuous_picture_id;
  }

  UpdatePlayoutDelays(*frame);
  info->second.frame = std::move(frame);
  ++num_frames_buffered_;

  if (info->second.num_missing_continuous == 0) {
    info->second.continuous = true;
    PropagateContinuity(info);
    last_continuous_picture_id = last_continuous_frame_->first.picture_id;
    new_continuous_frame_event_.Set();
    return last_continuous_picture_id;
  }
  // In report mode the decoding thread reports frames as they arrive.
  if (report_frame_arrivals_ &&
      (last_reported_frame_ == frames_.end() || last_reported_frame_->first < key)) {
    new_continuous_frame_event_.Set();
  }
  return last_continuous_picture_id;
}

bool FrameBuffer::UpdateFrameInfoWithIncomingFrame(const EncodedFrame& frame,
                                                   FrameMap::iterator info) {
  struct Dependency {
    FrameKey key;
    bool continuous;
  };
  Dependency dependencies[EncodedFrame::kMaxFrameReferences + 1];
  size_t count = 0;

  for (size_t i = 0; i < frame.num_references; ++i) {
    FrameKey ref_key;
    ref_key.picture_id = frame.references[i];
    ref_key.spatial_layer = frame.id.spatial_layer;
    const auto ref_info = frames_.find(ref_key);
    if (last_decoded_frame_ != frames_.end() && !(last_decoded_frame_->first < ref_key)) {
      // Decoded and still in the history: fulfilled.
      if (ref_info != frames_.end()) continue;
      const int64_t now_ms = clock_->TimeInMilliseconds();
      if (last_log_non_decoded_ms_ + kLogNonDecodedIntervalMs < now_ms) {
        RTC_LOG(LS_WARNING) << "Frame with (picture_id:spatial_id) (" << frame.id.picture_id << ":"
                            << static_cast<int>(frame.id.spatial_layer)
                            << ") depends on a non-decoded frame more previous than"
                            << " the last decoded frame, dropping frame.";
        last_log_non_decoded_ms_ = now_ms;
      }
      return false;
    }
    dependencies[count++] = {ref_key, ref_info != frames_.end() && ref_info->second.continuous};
  }

  if (frame.inter_layer_predicted) {
    FrameKey ref_key;
    ref_key.picture_id = frame.id.picture_id;
    ref_key.spatial_layer = static_cast<uint8_t>(frame.id.spatial_layer - 1);
    const auto ref_info = frames_.find(ref_key);
    const bool continuous = ref_info != frames_.end() && ref_info->second.continuous;
    const bool is_last_decoded =
        last_decoded_frame_ != frames_.end() && last_decoded_frame_->first == ref_key;
    if (!(is_last_decoded && continuous)) dependencies[count++] = {ref_key, continuous};
  }

  info->second.num_missing_continuous = count;
  info->second.num_missing_decodable = count;
  for (size_t i = 0; i < count; ++i) {
    if (dependencies[i].continuous) --info->second.num_missing_continuous;
    FrameInfo& dependency = frames_[dependencies[i].key];
    if (dependency.num_dependent_frames < FrameInfo::kMaxNumDependentFrames - 1) {
      dependency.dependent_frames[dependency.num_dependent_frames++] = info->first;
    } else {
      RTC_LOG(LS_WARNING) << "Frame with (picture_id:spatial_id) ("
                          << dependencies[i].key.picture_id << ":"
                          << static_cast<int>(dependencies[i].key.spatial_layer)
                          << ") is referenced by too many frames.";
    }
  }
  return true;
}

void FrameBuffer::PropagateContinuity(FrameMap::iterator start) {
  if (last_continuous_frame_ == frames_.end()) last_continuous_frame_ = start;
  std::queue<FrameMap::iterator> continuous_frames;
  continuous_frames.push(start);
  while (!continuous_frames.empty()) {
    const auto frame = continuous_frames.front();
    continuous_frames.pop();
    if (last_continuous_frame_->first < frame->first) last_continuous_frame_ = frame;
    for (size_t i = 0; i < frame->second.num_dependent_frames; ++i) {
      const auto dependent = frames_.find(frame->second.dependent_frames[i]);
      if (dependent == frames_.end() || dependent->second.num_missing_continuous == 0) continue;
      if (--dependent->second.num_missing_continuous == 0) {
        dependent->second.continuous = true;
        continuous_frames.push(dependent);
      }
    }
  }
}

void FrameBuffer::PropagateDecodability(const FrameInfo& info) {
  for (size_t i = 0; i < info.num_dependent_frames; ++i) {
    const auto dependent = frames_.find(info.dependent_frames[i]);
    if (dependent != frames_.end() && dependent->second.num_missing_decodable > 0) {
      --dependent->second.num_missing_decodable;
    }
  }
}

void FrameBuffer::AdvanceLastDecodedFrame(FrameMap::iterator decoded) {
  rtc::ScopedTraceEvent trace("webrtc", "FrameBuffer::AdvanceLastDecodedFrame");
  last_decoded_frame_ =
      last_decoded_frame_ == frames_.end() ? frames_.begin() : std::next(last_decoded_frame_);
  --num_frames_buffered_;
  ++num_frames_history_;
  // Frames passed over on the way are never decoded.
  while (last_decoded_frame_ != decoded) {
    if (last_decoded_frame_->second.frame) --num_frames_buffered_;
    last_decoded_frame_ = frames_.erase(last_decoded_frame_);
  }
  if (num_frames_history_ > kMaxFramesHistory) {
    frames_.erase(frames_.begin());
    --num_frames_history_;
  }
}

void FrameBuffer::UpdatePlayoutDelays(const EncodedFrame& frame) {
  rtc::ScopedTraceEvent trace("webrtc", "FrameBuffer::UpdatePlayoutDelays");
  if (frame.min_playout_delay_ms >= 0) timing_->set_min_playout_delay(frame.min_playout_delay_ms);
  if (frame.max_playout_delay_ms >= 0) timing_->set_max_playout_delay(frame.max_playout_delay_ms);
  if (!frame.delayed_by_retransmission()) {
    timing_->IncomingTimestamp(frame.rtp_timestamp, frame.ReceivedTime());
  }
}

void FrameBuffer::UpdateJitterDelay() {
  rtc::ScopedTraceEvent trace("webrtc", "FrameBuffer::UpdateJitterDelay");
  if (stats_callback_ == nullptr) return;
  int decode_ms = 0;
  int max_decode_ms = 0;
  int current_delay_ms = 0;
  int target_delay_ms = 0;
  int jitter_buffer_ms = 0;
  int min_playout_delay_ms = 0;
  int max_playout_delay_ms = 0;
  int render_delay_ms = 0;
  if (timing_->GetTimings(&decode_ms, &max_decode_ms, &current_delay_ms, &target_delay_ms,
                          &jitter_buffer_ms, &min_playout_delay_ms, &max_playout_delay_ms,
                          &render_delay_ms)) {
    stats_callback_->OnFrameBufferTimings(decode_ms, max_decode_ms, current_delay_ms,
                                          target_delay_ms, jitter_buffer_ms, min_playout_delay_ms,
                                          max_playout_delay_ms, render_delay_ms);
  }
}

void FrameBuffer::UpdateTimingFrameInfo() {
  rtc::ScopedTraceEvent trace("webrtc", "FrameBuffer::UpdateTimingFrameInfo");
  const absl::optional<TimingFrameInfo> info = timing_->GetTimingFrameInfo();
  if (info && stats_callback_ != nullptr) stats_callback_->OnTimingFrameInfo(*info);
}

void FrameBuffer::ClearFramesAndHistory() {
  rtc::ScopedTraceEvent trace("webrtc", "FrameBuffer::ClearFramesAndHistory");
  frames_.clear();
  last_decoded_frame_ = frames_.end();
  last_continuous_frame_ = frames_.end();
  last_reported_frame_ = frames_.end();
  next_frame_ = frames_.end();
  num_frames_history_ = 0;
  num_frames_buffered_ = 0;
}

bool FrameBuffer::IsRenderTimingInvalid(const EncodedFrame& frame, int64_t now_ms) {
  const int64_t render_time_ms = frame.RenderTime();
  if (render_time_ms == 0) return false;
  if (render_time_ms < 0) return true;
  const int64_t difference_ms = render_time_ms - now_ms;
  if (std::llabs(difference_ms) > kMaxVideoDelayMs) {
    RTC_LOG(LS_WARNING) << "A frame about to be decoded is out of the configured "
                        << "delay bounds (" << std::llabs(difference_ms) << " > "
                        << kMaxVideoDelayMs << "). Resetting the video jitter buffer.";
    return true;
  }
  if (timing_->TargetVideoDelay() > kMaxVideoDelayMs) {
    RTC_LOG(LS_WARNING) << "The video target delay has grown larger than " << kMaxVideoDelayMs
                        << " ms.";
    return true;
  }
  return false;
}

void FrameBuffer::CollectFrameArrivals(std::vector<FrameArrivalReport>* arrivals) {
  if (stopped_) return;
  auto it =
      last_reported_frame_ == frames_.end() ? frames_.begin() : std::next(last_reported_frame_);
  for (; it != frames_.end(); ++it) {
    const EncodedFrame* frame = it->second.frame.get();
    if (frame == nullptr) continue;
    arrivals->push_back({frame->receive_start_ms, frame->FrameNumber(), it->second.continuous});
    last_reported_frame_ = it;
  }
}

size_t FrameBuffer::EntryCountForTest() const {
  rtc::ScopedMutexLock lock(&crit_);
  return frames_.size();
}

int FrameBuffer::BufferedCountForTest() const {
  rtc::ScopedMutexLock lock(&crit_);
  return num_frames_buffered_;
}

}  // namespace webrtc
