#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DECISION_LOGIC_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DECISION_LOGIC_H_

// Chooses the operation of each 10 ms output block (normal playout, time
// stretching, concealment, comfort noise, DTMF or a restart) from the packet
// buffer, the sync buffer, the previous mode, the delay manager's target and
// the filtered buffer level. Owns none of the objects it reads. Used by
// NetEqImpl under its lock on the playout thread.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "absl/types/optional.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/buffer_level_filter.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/decoder_database.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/delay_manager.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/expand.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/neteq.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/packet.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/packet_buffer.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/sync_buffer.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/tick_timer.h"

namespace webrtc {

class DecisionLogic {
 public:
  enum CngState { kCngOff = 0, kCngRfc3389On = 1, kCngInternalOn = 2 };

  // The referenced objects are not owned and outlive the decision logic.
  DecisionLogic(int fs_hz, size_t output_size_samples, bool disallow_time_stretching,
                const DecoderDatabase* decoder_database, const NetEqPacketBuffer* packet_buffer,
                DelayManager* delay_manager, BufferLevelFilter* buffer_level_filter,
                const TickTimer* tick_timer);
  DecisionLogic(const DecisionLogic&) = delete;
  DecisionLogic& operator=(const DecisionLogic&) = delete;
  ~DecisionLogic() = default;

  void SetSampleRate(int fs_hz, size_t output_size_samples);
  void SoftReset();

  // The operation for the next block. `next_packet` is the first packet of
  // the packet buffer, or null. Sets `*reset_decoder` (never clears it).
  Operations GetDecision(const SyncBuffer& sync_buffer, const Expand& expand,
                         size_t decoder_frame_length, const Packet* next_packet, Modes prev_mode,
                         bool play_dtmf, size_t generated_noise_samples, bool* reset_decoder);
  // Counts consecutive expands; called with the final operation of a cycle.
  void ExpandDecision(Operations operation);

  bool CngOff() const { return cng_state_ == kCngOff; }
  CngState cng_state() const { return cng_state_; }
  void SetCngOff() { cng_state_ = kCngOff; }
  size_t noise_fast_forward() const { return noise_fast_forward_; }
  int sample_memory() const { return sample_memory_; }
  void set_sample_memory(int value) { sample_memory_ = value; }
  void set_prev_time_scale(bool value) { prev_time_scale_ = value; }
  size_t packet_length_samples() const { return packet_length_samples_; }
  void set_packet_length_samples(size_t value) { packet_length_samples_ = value; }
  void set_plc_payload_active(bool value) { plc_payload_active_ = value; }
  int num_consecutive_expands() const { return num_consecutive_expands_; }

 private:
  static constexpr int kResetTimescaleTicks = 6;
  static constexpr int kTimescaleHoldTicks = 5;
  static constexpr int kMaxConsecutiveExpands = 100;

  void FilterBufferLevel(size_t buffer_size_samples, Modes prev_mode);
  Operations CngOperation(Modes prev_mode, uint32_t target_timestamp, uint32_t available_timestamp,
                          size_t generated_noise_samples);
  Operations NoPacket(bool play_dtmf);
  Operations ExpectedPacketAvailable(Modes prev_mode, bool play_dtmf);
  Operations FuturePacketAvailable(const SyncBuffer& sync_buffer, const Expand& expand,
                                   size_t decoder_frame_length, Modes prev_mode,
                                   uint32_t target_timestamp, uint32_t available_timestamp,
                                   bool play_dtmf, size_t generated_noise_samples);
  bool TimescaleAllowed() const;
  // The wanted buffer level in samples.
  uint32_t OptimalLevelSamples() const;

  const DecoderDatabase* decoder_database_;
  const NetEqPacketBuffer* packet_buffer_;
  DelayManager* delay_manager_;
  BufferLevelFilter* buffer_level_filter_;
  const TickTimer* tick_timer_;
  int fs_mult_ = 0;
  size_t output_size_samples_ = 0;
  CngState cng_state_ = kCngOff;
  size_t noise_fast_forward_ = 0;
  size_t packet_length_samples_ = 0;
  int sample_memory_ = 0;
  bool prev_time_scale_ = false;
  const bool disallow_time_stretching_;
  // Held in place: restarting it allocates nothing.
  absl::optional<TickTimer::Countdown> timescale_countdown_;
  int num_consecutive_expands_ = 0;
  const bool postpone_decoding_after_expand_;
  bool plc_payload_active_ = false;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_DECISION_LOGIC_H_
