#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_RECEIVE_STREAM_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_RECEIVE_STREAM_H_

// The configuration and statistics records of an audio receive stream; the
// stream logs Config::ToString() when it is created. Plain copyable values;
// the reference-counted members hold a reference.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/audio_codec_factory.h"
#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/api/rtp_config.h"
#include "media_engine2/webrtc/audio/audio_state.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {

class Transport;

class AudioReceiveStream {
 public:
  struct Stats {
    Stats();
    Stats(const Stats&);
    Stats& operator=(const Stats&);
    ~Stats();

    uint32_t remote_ssrc = 0;
    int64_t bytes_rcvd = 0;
    uint32_t packets_rcvd = 0;
    uint32_t packets_lost = 0;
    float fraction_lost = 0.0f;
    std::string codec_name;
    absl::optional<int> codec_payload_type;
    uint32_t ext_seqnum = 0;
    uint32_t jitter_ms = 0;
    uint32_t jitter_buffer_ms = 0;
    uint32_t jitter_buffer_preferred_ms = 0;
    uint32_t delay_estimate_ms = 0;
    int32_t audio_level = -1;
    double total_output_energy = 0.0;
    uint64_t total_samples_received = 0;
    double total_output_duration = 0.0;
    uint64_t concealed_samples = 0;
    uint64_t concealment_events = 0;
    double jitter_buffer_delay_seconds = 0.0;
    // The three raw counters of the jitter buffer's network statistics.
    uint64_t expanded_speech_samples = 0;
    uint64_t expanded_noise_samples = 0;
    uint64_t total_output_samples = 0;
    float expand_rate = 0.0f;
    float speech_expand_rate = 0.0f;
    float secondary_decoded_rate = 0.0f;
    float secondary_discarded_rate = 0.0f;
    float accelerate_rate = 0.0f;
    float preemptive_expand_rate = 0.0f;
    int32_t decoding_calls_to_silence_generator = 0;
    int32_t decoding_calls_to_neteq = 0;
    int32_t decoding_normal = 0;
    int32_t decoding_plc = 0;
    int32_t decoding_cng = 0;
    int32_t decoding_plc_cng = 0;
    int32_t decoding_muted_output = 0;
    int64_t capture_start_ntp_time_ms = 0;
    int32_t codec_channels = 0;
    int32_t codec_sample_rate_hz = 0;
    uint16_t first_decoded_sequence_number = 0;
    uint16_t last_decoded_sequence_number = 0;
    int32_t mean_waiting_time_ms = 0;
  };

  struct Config {
    struct Rtp {
      Rtp();
      Rtp(const Rtp&);
      Rtp& operator=(const Rtp&);
      ~Rtp();
      // "{remote_ssrc: 0, local_ssrc: 0, transport_cc: off, nack:
      // {rtp_history_ms: 0}, extensions: []}"
      std::string ToString() const;

      uint32_t remote_ssrc = 0;  // fixed for the stream's life
      uint32_t local_ssrc = 0;   // used in our RTCP
      bool transport_cc = false;
      NackConfig nack;  // NACK list limit = history / 20
      std::vector<RtpHeaderExtensionEntry> extensions;
    };

    Config();
    Config(const Config&);
    Config& operator=(const Config&);
    ~Config();

    // "{rtp: {...}, rtcp_send_transport: null}" with ", sync_group: <name>"
    // before the closing brace when a sync group is set.
    std::string ToString() const;

    Rtp rtp;
    Transport* rtcp_send_transport = nullptr;  // not owned
    int jitter_buffer_max_packets = 200;
    bool jitter_buffer_fast_accelerate = false;
    bool jitter_buffer_arrival_table_mode = false;
    std::string sync_group;                       // audio/video synchronisation group
    std::map<int, AudioCodecFormat> decoder_map;  // payload type -> format
    rtc::scoped_refptr<AudioDecoderFactory> decoder_factory;
    absl::optional<AudioCodecPairId> codec_pair_id;
    // When set, the call gives the stream this audio state instead of its
    // default one.
    rtc::scoped_refptr<AudioState> audio_state;
  };

  virtual ~AudioReceiveStream() = default;
  virtual void Reconfigure(const Config& config) = 0;
  // Starting makes the stream a source of the mixer.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual Stats GetStats() const = 0;
  virtual void SetGain(float gain) = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_RECEIVE_STREAM_H_
