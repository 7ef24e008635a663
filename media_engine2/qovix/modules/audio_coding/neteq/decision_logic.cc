#include "media_engine2/qovix/modules/audio_coding/neteq/decision_logic.h"

#include <algorithm>

#include "media_engine2/qovix/modules/audio_coding/neteq/rtp_order.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

namespace webrtc {

DecisionLogic::DecisionLogic(int fs_hz, size_t output_size_samples, bool disallow_time_stretching,
                             const DecoderDatabase* decoder_database,
                             const NetEqPacketBuffer* packet_buffer, DelayManager* delay_manager,
                             BufferLevelFilter* buffer_level_filter, const TickTimer* tick_timer)
    : decoder_database_(decoder_database),
      packet_buffer_(packet_buffer),
      delay_manager_(delay_manager),
      buffer_level_filter_(buffer_level_filter),
      tick_timer_(tick_timer),
      disallow_time_stretching_(disallow_time_stretching),
      timescale_countdown_(absl::in_place, *tick_timer, kResetTimescaleTicks),
      postpone_decoding_after_expand_(
          field_trial::IsEnabled("WebRTC-Audio-NetEqPostponeDecodingAfterExpand")) {
  delay_manager_->set_streaming_mode(false);
  SetSampleRate(fs_hz, output_size_samples);
}

void DecisionLogic::SetSampleRate(int fs_hz, size_t output_size_samples) {
  fs_mult_ = fs_hz / 8000;
  output_size_samples_ = output_size_samples;
}

void DecisionLogic::SoftReset() {
  packet_length_samples_ = 0;
  sample_memory_ = 0;
  prev_time_scale_ = false;
  timescale_countdown_.emplace(*tick_timer_, kResetTimescaleTicks);
  plc_payload_active_ = false;
}

uint32_t DecisionLogic::OptimalLevelSamples() const {
  return (static_cast<uint32_t>(delay_manager_->TargetLevel()) *
          static_cast<uint32_t>(packet_length_samples_)) >>
         8;
}

bool DecisionLogic::TimescaleAllowed() const {
  return !timescale_countdown_ || timescale_countdown_->Finished();
}

Operations DecisionLogic::GetDecision(const SyncBuffer& sync_buffer, const Expand& expand,
                                      size_t decoder_frame_length, const Packet* next_packet,
                                      Modes prev_mode, bool play_dtmf,
                                      size_t generated_noise_samples, bool* reset_decoder) {
  if (prev_mode == Modes::kModeRfc3389Cng) {
    cng_state_ = kCngRfc3389On;
  } else if (prev_mode == Modes::kModeCodecInternalCng) {
    cng_state_ = kCngInternalOn;
  }

  // The overlap of an expand is not yet played but will be replaced; a
  // buffer shorter than it counts as empty.
  const size_t future = sync_buffer.FutureLength();
  const size_t overlap = expand.overlap_length();
  const size_t cur_size_samples = (future > overlap ? future - overlap : 0) +
                                  packet_buffer_->NumSamplesInBuffer(decoder_frame_length);

  prev_time_scale_ = prev_time_scale_ && (prev_mode == Modes::kModeAccelerateSuccess ||
                                          prev_mode == Modes::kModeAccelerateLowEnergy ||
                                          prev_mode == Modes::kModePreemptiveExpandSuccess ||
                                          prev_mode == Modes::kModePreemptiveExpandLowEnergy);

  FilterBufferLevel(cur_size_samples, prev_mode);

  if (prev_mode == Modes::kModeError) {
    // Never repeat an error: conceal, or restart on the waiting packet.
    return next_packet == nullptr ? Operations::kExpand : Operations::kUndefined;
  }
  if (next_packet == nullptr) {
    return NoPacket(play_dtmf);
  }

  const uint32_t target_timestamp = sync_buffer.end_timestamp();
  const uint32_t available_timestamp = next_packet->timestamp;
  if (decoder_database_->IsComfortNoise(next_packet->payload_type)) {
    return CngOperation(prev_mode, target_timestamp, available_timestamp, generated_noise_samples);
  }

  if (num_consecutive_expands_ > kMaxConsecutiveExpands) {
    *reset_decoder = true;
    return Operations::kNormal;
  }

  if (postpone_decoding_after_expand_ && prev_mode == Modes::kModeExpand &&
      !packet_buffer_->ContainsDtxOrCngPacket(decoder_database_) &&
      cur_size_samples < OptimalLevelSamples() && expand.MuteFactor(0) < 16384 / 2) {
    // Let the buffer fill up before playing out again.
    return Operations::kExpand;
  }

  if (target_timestamp == available_timestamp) {
    return ExpectedPacketAvailable(prev_mode, play_dtmf);
  }
  if (IsNewerTimestamp(target_timestamp, available_timestamp)) {
    if (fs_mult_ == 0) {
      return Operations::kUndefined;
    }
    const uint32_t horizon = 40000u * static_cast<uint32_t>(fs_mult_);  // 5 s
    if (IsNewerTimestamp(available_timestamp, target_timestamp - horizon)) {
      // An old packet within the last 5 s: the stream has restarted.
      return Operations::kUndefined;
    }
  }
  return FuturePacketAvailable(sync_buffer, expand, decoder_frame_length, prev_mode,
                               target_timestamp, available_timestamp, play_dtmf,
                               generated_noise_samples);
}

void DecisionLogic::ExpandDecision(Operations operation) {
  if (operation == Operations::kExpand) {
    ++num_consecutive_expands_;
  } else {
    num_consecutive_expands_ = 0;
  }
}

void DecisionLogic::FilterBufferLevel(size_t buffer_size_samples, Modes prev_mode) {
  // Comfort noise would bias the level.
  if (prev_mode == Modes::kModeRfc3389Cng || prev_mode == Modes::kModeCodecInternalCng) {
    return;
  }
  buffer_level_filter_->SetTargetBufferLevel(delay_manager_->base_target_level());
  const size_t buffer_size_packets =
      packet_length_samples_ > 0 ? buffer_size_samples / packet_length_samples_ : 0;
  int time_stretched = 0;
  if (prev_time_scale_) {
    time_stretched = sample_memory_;
    timescale_countdown_.emplace(*tick_timer_, kTimescaleHoldTicks);
  }
  buffer_level_filter_->Update(buffer_size_packets, time_stretched, packet_length_samples_);
  prev_time_scale_ = false;
}

Operations DecisionLogic::CngOperation(Modes prev_mode, uint32_t target_timestamp,
                                       uint32_t available_timestamp,
                                       size_t generated_noise_samples) {
  int32_t timestamp_diff = static_cast<int32_t>(
      static_cast<uint32_t>(generated_noise_samples + target_timestamp) - available_timestamp);
  const int64_t optimal = OptimalLevelSamples();
  const int64_t excess_waiting = -static_cast<int64_t>(timestamp_diff) - optimal;
  if (excess_waiting > optimal / 2) {
    // The packet would wait more than 1.5 times the wanted delay: skip noise.
    noise_fast_forward_ += static_cast<size_t>(excess_waiting);
    timestamp_diff = static_cast<int32_t>(-optimal);
  }
  if (timestamp_diff < 0 && prev_mode == Modes::kModeRfc3389Cng) {
    return Operations::kRfc3389CngNoPacket;
  }
  noise_fast_forward_ = 0;
  return Operations::kRfc3389Cng;
}

Operations DecisionLogic::NoPacket(bool play_dtmf) {
  if (cng_state_ == kCngRfc3389On) return Operations::kRfc3389CngNoPacket;
  if (cng_state_ == kCngInternalOn) return Operations::kCodecInternalCng;
  return play_dtmf ? Operations::kDtmf : Operations::kExpand;
}

Operations DecisionLogic::ExpectedPacketAvailable(Modes prev_mode, bool play_dtmf) {
  if (prev_mode == Modes::kModeExpand || disallow_time_stretching_ || play_dtmf) {
    return Operations::kNormal;
  }
  int low_limit = 0;
  int high_limit = 0;
  delay_manager_->BufferLimits(&low_limit, &high_limit);
  const int level = buffer_level_filter_->filtered_current_level();
  if (static_cast<int64_t>(level) >= static_cast<int64_t>(high_limit) * 4) {
    return Operations::kFastAccelerate;
  }
  if (!TimescaleAllowed()) {
    return Operations::kNormal;
  }
  if (level >= high_limit) return Operations::kAccelerate;
  if (level < low_limit) return Operations::kPreemptiveExpand;
  return Operations::kNormal;
}

Operations DecisionLogic::FuturePacketAvailable(const SyncBuffer& sync_buffer, const Expand& expand,
                                                size_t decoder_frame_length, Modes prev_mode,
                                                uint32_t target_timestamp,
                                                uint32_t available_timestamp, bool play_dtmf,
                                                size_t generated_noise_samples) {
  const uint32_t leap = available_timestamp - target_timestamp;
  if (prev_mode == Modes::kModeExpand) {
    const bool too_early =
        plc_payload_active_
            ? leap > generated_noise_samples
            : leap > output_size_samples_ * static_cast<size_t>(num_consecutive_expands_);
    if (leap < 100u * output_size_samples_ && num_consecutive_expands_ <= 9 && too_early &&
        buffer_level_filter_->filtered_current_level() <= delay_manager_->TargetLevel()) {
      // Keep concealing until the packet is due.
      return play_dtmf ? Operations::kDtmf : Operations::kExpand;
    }
  }

  if (prev_mode == Modes::kModeRfc3389Cng || prev_mode == Modes::kModeCodecInternalCng) {
    if (static_cast<uint32_t>(generated_noise_samples + target_timestamp) >= available_timestamp) {
      return Operations::kNormal;
    }
    const size_t future = sync_buffer.FutureLength();
    const size_t overlap = expand.overlap_length();
    const size_t cur_size = (future > overlap ? future - overlap : 0) +
                            packet_buffer_->NumPacketsInBuffer() * decoder_frame_length;
    if (cur_size > 4u * static_cast<size_t>(OptimalLevelSamples())) {
      return Operations::kNormal;
    }
    return prev_mode == Modes::kModeRfc3389Cng ? Operations::kRfc3389CngNoPacket
                                               : Operations::kCodecInternalCng;
  }

  if (prev_mode == Modes::kModeExpand) return Operations::kMerge;
  return play_dtmf ? Operations::kDtmf : Operations::kExpand;
}

}  // namespace webrtc
