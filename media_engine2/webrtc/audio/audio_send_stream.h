#ifndef MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_SEND_STREAM_H_
#define MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_SEND_STREAM_H_

// The configuration and statistics records of an audio send stream. The
// engine adapter fills a Config and hands it to the call, which creates the
// stream; the stream logs Config::ToString() when it is (re)configured.
// Plain copyable values; the reference-counted members hold a reference.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/audio_codec_factory.h"
#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/api/audio_encoder.h"
#include "media_engine2/webrtc/api/rtp_config.h"
#include "media_engine2/webrtc/audio/audio_state.h"
#include "media_engine2/webrtc/modules/audio_processing/include/audio_processing_statistics.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {

class Transport;

class AudioSendStream {
 public:
  struct Stats {
    Stats();
    Stats(const Stats&);
    Stats& operator=(const Stats&);
    ~Stats();

    uint32_t local_ssrc = 0;
    int64_t bytes_sent = 0;
    int32_t packets_sent = 0;
    int32_t packets_lost = -1;
    float fraction_lost = -1.0f;
    std::string codec_name;
    absl::optional<int> codec_payload_type;
    int32_t ext_seqnum = -1;
    int32_t jitter_ms = -1;
    int64_t rtt_ms = -1;
    int32_t audio_level = -1;
    double total_input_energy = 0.0;
    double total_input_duration = 0.0;
    bool typing_noise_detected = false;
    AudioNetworkAdaptorStats ana_statistics;
    ApmStatistics apm_statistics;
  };

  struct Config {
    // The codec to send with and how.
    struct SendCodecSpec {
      // NACK and transport-cc off, no CNG payload type, no target bitrate.
      SendCodecSpec(int payload_type, const AudioCodecFormat& format);
      SendCodecSpec(const SendCodecSpec&);
      SendCodecSpec& operator=(const SendCodecSpec&);
      ~SendCodecSpec();

      // "{nack_enabled: false, transport_cc_enabled: false, cng_payload_type:
      // <unset>, payload_type: 111, format: {...}}"
      std::string ToString() const;
      bool operator==(const SendCodecSpec& other) const;
      bool operator!=(const SendCodecSpec& other) const { return !(*this == other); }

      int payload_type;
      AudioCodecFormat format;
      bool nack_enabled = false;
      bool transport_cc_enabled = false;
      absl::optional<int> cng_payload_type;
      absl::optional<int> target_bitrate_bps;
    };

    struct Rtp {
      Rtp();
      Rtp(const Rtp&);
      Rtp& operator=(const Rtp&);
      ~Rtp();
      // "{ssrc: 1, extensions: [...], nack: {rtp_history_ms: 0}, c_name: x}"
      std::string ToString() const;

      uint32_t ssrc = 0;
      std::string mid;  // MID header extension value
      std::vector<RtpHeaderExtensionEntry> extensions;
      NackConfig nack;
      std::string c_name;
    };

    explicit Config(Transport* send_transport);
    Config(const Config&);
    Config& operator=(const Config&);
    ~Config();

    // "{rtp: {...}, send_transport: (Transport), min_bitrate_bps: -1,
    // max_bitrate_bps: -1, send_codec_spec: <unset>}"
    std::string ToString() const;

    Rtp rtp;
    // True: the RTP sender hands packets to the pacer; false sends them at
    // once (the engine adapter clears it together with enable_audio_fec).
    bool use_pacer = true;
    Transport* send_transport = nullptr;  // not owned
    int min_bitrate_bps = -1;             // -1: not set
    int max_bitrate_bps = -1;
    double bitrate_priority = 1.0;  // weight at the bitrate allocator
    absl::optional<std::string> audio_network_adaptor_config;
    absl::optional<SendCodecSpec> send_codec_spec;
    rtc::scoped_refptr<AudioEncoderFactory> encoder_factory;
    absl::optional<AudioCodecPairId> codec_pair_id;
    // When set, the call gives the stream this audio state instead of its
    // default one. Held and copied, not used by the stream itself.
    rtc::scoped_refptr<AudioState> audio_state;
    bool enable_audio_fec = false;  // create the audio FEC controller
    std::string track_id;           // handed to the bitrate allocator
  };

  virtual ~AudioSendStream() = default;
  virtual const Config& GetConfig() const = 0;
  virtual void Reconfigure(const Config& config) = 0;
  // Starting joins the bitrate allocation and the capture road; stopping
  // leaves both.
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool SendTelephoneEvent(int payload_type, int payload_frequency, int event,
                                  int duration_ms) = 0;
  virtual void SetMuted(bool muted) = 0;
  virtual Stats GetStats() const = 0;
  virtual Stats GetStats(bool has_remote_tracks) const = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_AUDIO_AUDIO_SEND_STREAM_H_
