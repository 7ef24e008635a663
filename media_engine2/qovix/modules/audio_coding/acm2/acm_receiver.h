#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_ACM_RECEIVER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_ACM_RECEIVER_H_

// The receive half of the audio coding module: owns one NetEq, registers
// decoders in it, hands it every received RTP audio payload with a receive
// timestamp from the clock, and pulls 10 ms of audio on the playout thread,
// resampled to the rate the caller wants. Remembers the codec of the last
// audio packet and the last output block (so a change of output rate primes
// the resampler), and counts how each block was produced.
// InsertPacket runs on the network thread, GetAudio on the playout thread,
// registration on the worker thread; the receiver's lock guards its own
// fields, NetEq has its own.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/acm_resampler.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/audio_coding_module.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/neteq.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/neteq_statistics.h"
#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/modules/audio_coding/acm2/acm_codec_database.h"
#include "media_engine2/webrtc/rtc_base/array_view.h"
#include "media_engine2/webrtc/rtc_base/received_packet_header.h"

namespace webrtc {

class AudioDecoder;
class Clock;

// How the blocks pulled from NetEq were produced.
struct AudioDecodingCallStats {
  int calls_to_silence_generator = 0;
  int calls_to_neteq = 0;
  int decoded_normal = 0;
  int decoded_plc = 0;
  int decoded_cng = 0;
  int decoded_plc_cng = 0;
  int decoded_muted_output = 0;
};

// The module's view of NetEq's statistics: NetEq's network statistics as it
// reports them (jitter_peaks_found 0 or 1), and beside them four counters of
// its lifetime statistics.
struct NetworkStatistics : NetEqNetworkStatistics {
  uint64_t total_samples_received = 0;
  uint64_t concealed_samples = 0;
  uint64_t concealment_events = 0;
  uint64_t jitter_buffer_delay_ms = 0;
};

namespace acm2 {

class AcmReceiver {
 public:
  // `neteq` is the jitter buffer made for the module's configuration;
  // `clock` is not owned and outlives the receiver.
  AcmReceiver(std::unique_ptr<NetEq> neteq, Clock* clock);
  // NetEq from the module configuration's NetEq settings and decoder
  // factory; the configuration's clock.
  explicit AcmReceiver(const AudioCodingModule::Config& config);
  AcmReceiver(const AcmReceiver&) = delete;
  AcmReceiver& operator=(const AcmReceiver&) = delete;
  ~AcmReceiver();

  // 0 or -1. An empty payload tells NetEq a packet arrived without audio.
  int InsertPacket(const ReceivedPacketHeader& rtp_header,
                   rtc::ArrayView<const uint8_t> incoming_payload);
  // 10 ms at `desired_freq_hz` (-1: NetEq's own rate). 0 or -1.
  int GetAudio(int desired_freq_hz, AudioFrame* audio_frame, bool* muted);

  int SetMinimumDelay(int delay_ms);
  int SetMaximumDelay(int delay_ms);
  int ResetInitialDelay();
  void SetCodecs(const std::map<int, AudioCodecFormat>& codecs);
  // Codec-database form: `acm_codec_id` -1 registers `audio_decoder` (not
  // owned) as an external decoder. Re-registering the same codec is a no-op.
  int AddCodec(int acm_codec_id, uint8_t payload_type, size_t channels, int sample_rate_hz,
               AudioDecoder* audio_decoder, const std::string& name);
  bool AddCodec(int rtp_payload_type, const AudioCodecFormat& audio_format);
  void FlushBuffers();
  void RemoveAllCodecs();
  int RemoveCodec(uint8_t payload_type);

  absl::optional<int> last_packet_sample_rate_hz() const;
  int last_output_sample_rate_hz() const;
  // -1 before any audio packet.
  int LastAudioCodec(CodecInst* codec) const;
  absl::optional<AudioCodecFormat> LastAudioFormat() const;
  void GetNetworkStatistics(NetworkStatistics* statistics) const;
  int EnableNack(size_t max_nack_list_size);
  void DisableNack();
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const;
  absl::optional<uint32_t> GetPlayoutTimestamp();
  int TargetDelayMs() const;
  int FilteredCurrentDelayMs() const;
  void GetDecodingCallStatistics(AudioDecodingCallStats* stats) const;

 private:
  // The codec of `rtp_header`'s payload (RED: of its first block).
  absl::optional<CodecInst> RtpHeaderToDecoder(const ReceivedPacketHeader& rtp_header,
                                               uint8_t first_payload_byte) const;
  void UpdateCallStats(const AudioFrame& frame, bool muted);

  mutable std::recursive_mutex mutex_;
  absl::optional<CodecInst> last_audio_decoder_;
  absl::optional<AudioCodecFormat> last_audio_format_;
  ACMResampler resampler_;
  std::unique_ptr<int16_t[]> last_audio_buffer_;
  AudioDecodingCallStats call_stats_;
  const std::unique_ptr<NetEq> neteq_;
  Clock* const clock_;
  bool resampled_last_output_frame_ = true;
  absl::optional<int> last_packet_sample_rate_hz_;
};

}  // namespace acm2
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_ACM_RECEIVER_H_
