#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_NETEQ_IMPL_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_NETEQ_IMPL_H_

// The jitter buffer behind the NetEq interface.
// Thread: the network thread for InsertPacket, the playout thread for
// GetAudio; every public operation serialises on the one lock, and the
// components are touched only under it.
// GetAudio always answers exactly one 10 ms block, whatever failed on the way
// (a failure gives a muted block and -1).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/audio_multi_vector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/neteq.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/packet.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/random_vector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/rtcp.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/statistics_calculator.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/tick_timer.h"
#include "media_engine2/webrtc/api/audio_decoder.h"
#include "media_engine2/webrtc/rtc_base/mutex.h"

namespace webrtc {

class Accelerate;
class AccelerateFactory;
class BackgroundNoise;
class BufferLevelFilter;
class ComfortNoise;
class DecisionLogic;
class DecoderDatabase;
class DelayManager;
class DelayPeakDetector;
class DtmfBuffer;
class DtmfToneGenerator;
class Expand;
class ExpandFactory;
class Merge;
class NackTracker;
class NetEqPacketBuffer;
class Normal;
class PostDecodeVad;
class PreemptiveExpand;
class PreemptiveExpandFactory;
class RedPayloadSplitter;
class SyncBuffer;
class TimestampScaler;
struct DtmfEvent;

namespace metrics {
class RtcHistogram;
}

class NetEqImpl : public NetEq {
 public:
  // The components NetEqImpl takes over; NetEq::Create builds the standard
  // set, tests may replace single ones before construction.
  struct Dependencies {
    Dependencies(const NetEq::Config& config,
                 const rtc::scoped_refptr<AudioDecoderFactory>& decoder_factory);
    Dependencies(Dependencies&&) noexcept;
    ~Dependencies();

    std::unique_ptr<TickTimer> tick_timer;
    std::unique_ptr<BufferLevelFilter> buffer_level_filter;
    std::unique_ptr<DecoderDatabase> decoder_database;
    std::unique_ptr<DelayPeakDetector> delay_peak_detector;
    std::unique_ptr<DelayManager> delay_manager;
    std::unique_ptr<DtmfBuffer> dtmf_buffer;
    std::unique_ptr<DtmfToneGenerator> dtmf_tone_generator;
    std::unique_ptr<NetEqPacketBuffer> packet_buffer;
    std::unique_ptr<RedPayloadSplitter> red_payload_splitter;
    std::unique_ptr<TimestampScaler> timestamp_scaler;
    std::unique_ptr<AccelerateFactory> accelerate_factory;
    std::unique_ptr<ExpandFactory> expand_factory;
    std::unique_ptr<PreemptiveExpandFactory> preemptive_expand_factory;
  };

  // Percentage of concealed samples per 10 s of output, into a histogram.
  class ExpandUmaLogger {
   public:
    ExpandUmaLogger(const std::string& uma_name, int logging_period_s, const TickTimer* tick_timer);
    ExpandUmaLogger(const ExpandUmaLogger&) = delete;
    ExpandUmaLogger& operator=(const ExpandUmaLogger&) = delete;
    ~ExpandUmaLogger();
    void UpdateSampleCounter(uint64_t samples, int sample_rate_hz);
    // The rate logged last, none before the first period ended.
    absl::optional<int> last_logged_rate() const { return last_logged_rate_; }

   private:
    const std::string uma_name_;
    const int logging_period_s_;
    const TickTimer& tick_timer_;
    // Held in place: a new period starts every 10 s of output, without the
    // heap.
    absl::optional<TickTimer::Countdown> timer_;
    absl::optional<uint64_t> last_logged_value_;
    uint64_t last_value_ = 0;
    int sample_rate_hz_ = 0;
    absl::optional<int> last_logged_rate_;
    metrics::RtcHistogram* histogram_ = nullptr;
  };

  // Largest payload of payload type 80 (its one-byte length prefix).
  static constexpr size_t kMaxSplitPayloadBytes = 255;
  // Interleaved samples of one output block at most.
  static constexpr size_t kMaxOutputSamples = AudioFrame::kMaxDataSizeSamples;

  NetEqImpl(const NetEq::Config& config, Dependencies&& deps, bool create_components = true);
  ~NetEqImpl() override;

  int InsertPacket(const ReceivedPacketHeader& rtp_header, const uint8_t* payload,
                   size_t payload_length, uint32_t receive_timestamp) override;
  void InsertEmptyPacket(const ReceivedPacketHeader& rtp_header) override;
  int GetAudio(AudioFrame* audio_frame, bool* muted) override;
  void SetCodecs(const std::map<int, AudioCodecFormat>& codecs) override;
  int RegisterPayloadType(int codec_type, const std::string& codec_name,
                          uint8_t rtp_payload_type) override;
  int RegisterExternalDecoder(AudioDecoder* decoder, int codec_type, const std::string& codec_name,
                              uint8_t rtp_payload_type) override;
  bool RegisterPayloadType(int rtp_payload_type, const AudioCodecFormat& audio_format) override;
  int RemovePayloadType(uint8_t rtp_payload_type) override;
  void RemoveAllPayloadTypes() override;
  bool SetMinimumDelay(int delay_ms) override;
  bool SetMaximumDelay(int delay_ms) override;
  int TargetDelayMs() const override;
  int CurrentDelayMs() const override;
  int FilteredCurrentDelayMs() const override;
  int NetworkStatistics(NetEqNetworkStatistics* stats) override;
  NetEqLifetimeStatistics GetLifetimeStatistics() const override;
  void GetRtcpStatistics(RtcpStatistics* stats) override;
  void GetRtcpStatisticsNoReset(RtcpStatistics* stats) override;
  void EnableVad() override;
  void DisableVad() override;
  absl::optional<uint32_t> GetPlayoutTimestamp() const override;
  int last_output_sample_rate_hz() const override;
  absl::optional<CodecInst> GetDecoder(int payload_type) const override;
  absl::optional<AudioCodecFormat> GetDecoderFormat(int payload_type) const override;
  void FlushBuffers() override;
  void PacketBufferStatistics(int* current_num_packets, int* max_num_packets) const override;
  void EnableNack(size_t max_nack_list_size) override;
  void DisableNack() override;
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const override;
  std::vector<uint32_t> LastDecodedTimestamps() const override;
  int SyncBufferSizeMs() const override;

  // Rebuilds the concealment and merge objects for a rate and channel count.
  void UpdatePlcComponents(int fs_hz, size_t channels);
  void CreateDecisionLogic();

  // Inspection for tests and statistics.
  Operations last_operation_for_test() const;
  Modes last_mode_for_test() const;
  // Payload-type-80 payloads refused for exceeding their length prefix.
  size_t oversized_split_payloads() const;
  // Decoded frames refused for a rate or channel count the output cannot
  // carry.
  size_t unsupported_decoder_frames() const;
  absl::optional<int> last_expand_rate_percent() const;

  // Rates the output road can run at, and whether a block of `channels`
  // fits one AudioFrame.
  static bool IsSupportedOutput(int fs_hz, size_t channels);

 private:
  int InsertPacketInternal(const ReceivedPacketHeader& rtp_header, const uint8_t* payload,
                           size_t payload_length, uint32_t receive_timestamp);
  int GetAudioInternal(AudioFrame* audio_frame, bool* muted);
  int GetDecision(Operations* operation, PacketList* packet_list, DtmfEvent* dtmf_event,
                  bool* play_dtmf);
  int ExtractPackets(size_t required_samples, PacketList* packet_list);
  // Drops the first packet (or all packets) of a list, keeping the list
  // nodes for the next extraction.
  void ReleaseFrontPacket(PacketList* packet_list);
  void ReleasePackets(PacketList* packet_list);
  int Decode(PacketList* packet_list, Operations* operation, int* decoded_length,
             AudioDecoder::SpeechType* speech_type);
  int DecodeLoop(PacketList* packet_list, const Operations& operation, AudioDecoder* decoder,
                 int* decoded_length, AudioDecoder::SpeechType* speech_type);
  int DecodeCng(AudioDecoder* decoder, int* decoded_length, AudioDecoder::SpeechType* speech_type);

  void DoNormal(const int16_t* decoded_buffer, size_t decoded_length,
                AudioDecoder::SpeechType speech_type, bool play_dtmf);
  void DoMerge(int16_t* decoded_buffer, size_t decoded_length, AudioDecoder::SpeechType speech_type,
               bool play_dtmf);
  int DoExpand(bool play_dtmf);
  int DoAccelerate(int16_t* decoded_buffer, size_t decoded_length,
                   AudioDecoder::SpeechType speech_type, bool play_dtmf, bool fast_accelerate);
  int DoPreemptiveExpand(int16_t* decoded_buffer, size_t decoded_length,
                         AudioDecoder::SpeechType speech_type, bool play_dtmf);
  int DoRfc3389Cng(PacketList* packet_list, bool play_dtmf);
  void DoCodecInternalCng(const int16_t* decoded_buffer, size_t decoded_length);
  int DoDtmf(const DtmfEvent& dtmf_event, bool* play_dtmf);
  int DtmfOverdub(const DtmfEvent& dtmf_event, size_t num_channels, int16_t* output);
  // Moves the decoded block up and fills the gap before it with the last
  // `borrowed` samples per channel of the sync buffer.
  void BorrowFromSyncBuffer(int16_t* decoded_buffer, size_t decoded_length, size_t borrowed);

  void SetSampleRateAndChannels(int fs_hz, size_t channels);
  uint64_t GeneratedNoiseSamples(bool one_tick_less) const;
  size_t SamplesInBuffers() const;
  // A muted block of the current geometry.
  void FillMutedBlock(AudioFrame* audio_frame) const;
  int SamplesPerMs() const;

  mutable rtc::Mutex mutex_;
  const std::unique_ptr<TickTimer> tick_timer_;
  const std::unique_ptr<BufferLevelFilter> buffer_level_filter_;
  const std::unique_ptr<DecoderDatabase> decoder_database_;
  const std::unique_ptr<DelayManager> delay_manager_;
  const std::unique_ptr<DelayPeakDetector> delay_peak_detector_;
  const std::unique_ptr<DtmfBuffer> dtmf_buffer_;
  const std::unique_ptr<DtmfToneGenerator> dtmf_tone_generator_;
  const std::unique_ptr<NetEqPacketBuffer> packet_buffer_;
  const std::unique_ptr<RedPayloadSplitter> red_payload_splitter_;
  const std::unique_ptr<TimestampScaler> timestamp_scaler_;
  const std::unique_ptr<PostDecodeVad> vad_;
  const std::unique_ptr<ExpandFactory> expand_factory_;
  const std::unique_ptr<AccelerateFactory> accelerate_factory_;
  const std::unique_ptr<PreemptiveExpandFactory> preemptive_expand_factory_;

  std::unique_ptr<BackgroundNoise> background_noise_;
  std::unique_ptr<DecisionLogic> decision_logic_;
  std::unique_ptr<AudioMultiVector> algorithm_buffer_;
  std::unique_ptr<SyncBuffer> sync_buffer_;
  std::unique_ptr<Expand> expand_;
  std::unique_ptr<Normal> normal_;
  std::unique_ptr<Merge> merge_;
  std::unique_ptr<Accelerate> accelerate_;
  std::unique_ptr<PreemptiveExpand> preemptive_expand_;
  RandomVector random_vector_;
  std::unique_ptr<ComfortNoise> comfort_noise_;
  Rtcp rtcp_;
  StatisticsCalculator stats_;

  int fs_hz_ = 8000;
  int fs_mult_ = 1;
  int last_output_sample_rate_hz_ = 8000;
  size_t output_size_samples_ = 80;
  size_t decoder_frame_length_ = 240;
  Modes last_mode_ = Modes::kModeNormal;
  Operations last_operation_ = Operations::kNormal;
  size_t decoded_buffer_length_ = 5760;
  std::unique_ptr<int16_t[]> decoded_buffer_;
  uint32_t playout_timestamp_ = 0;
  uint32_t timestamp_ = 0;
  bool new_codec_ = false;
  bool reset_decoder_ = false;
  absl::optional<uint8_t> current_rtp_payload_type_;
  absl::optional<uint8_t> current_cng_rtp_payload_type_;
  uint32_t ssrc_ = 0;
  bool first_packet_ = true;
  const bool enable_fast_accelerate_;
  std::unique_ptr<NackTracker> nack_;
  bool nack_enabled_ = false;
  const bool enable_muted_state_;
  AudioFrame::VADActivity last_vad_activity_ = AudioFrame::kVadPassive;
  // Held in place: starting it allocates nothing.
  absl::optional<TickTimer::Stopwatch> generated_noise_stopwatch_;
  std::vector<uint32_t> last_decoded_timestamps_;
  ExpandUmaLogger expand_uma_logger_;
  ExpandUmaLogger speech_expand_uma_logger_;
  const bool disallow_time_stretching_;
  std::unique_ptr<uint32_t[]> split_frame_table_;
  // Whether the current GetAudio has written its block into the frame.
  bool output_written_ = false;
  size_t oversized_split_payloads_ = 0;
  size_t unsupported_decoder_frames_ = 0;
  // Reused by DTMF overdub so a tone costs no allocation per block.
  std::unique_ptr<AudioMultiVector> dtmf_overdub_vector_;
  // The packets of the current block, and list nodes kept from earlier
  // blocks: extracting packets allocates no nodes once warmed up.
  PacketList packet_list_;
  PacketList spare_packet_nodes_;
  // Room for a decoder's own concealment (payload types 72 and 73).
  std::unique_ptr<int16_t[]> plc_buffer_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_NETEQ_IMPL_H_
