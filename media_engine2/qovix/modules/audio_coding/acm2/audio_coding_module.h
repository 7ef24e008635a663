#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_AUDIO_CODING_MODULE_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_AUDIO_CODING_MODULE_H_

// The per-channel audio codec layer. The send half takes 10 ms PCM frames,
// brings them to the encoder's rate and channels, stamps RTP timestamps, runs
// the encoder stack and hands each packet to the packetization callback; the
// receive half is a front for the AcmReceiver over NetEq.
//
//   auto acm = AudioCodingModule::Create(AudioCodingModule::Config(decoders));
//   acm->RegisterSendCodec(opus);
//   acm->RegisterTransportCallback(&channel);
//   acm->Add10MsData(frame);  // encoder queue, every 10 ms
//
// Send operations run on the channel's encoder queue, playout on the playout
// thread, packets come from the network thread; the module's own lock
// serialises the encoder work and the receiver has its own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "absl/types/optional.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/neteq.h"
#include "media_engine2/webrtc/api/audio_codec_factory.h"
#include "media_engine2/webrtc/api/audio_codec_format.h"
#include "media_engine2/webrtc/api/audio_encoder.h"
#include "media_engine2/webrtc/api/video/encoded_image.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"

namespace webrtc {

class AudioDecoder;
class AudioFrame;
struct AudioDecodingCallStats;
struct CodecInst;
struct NetworkStatistics;
struct ReceivedPacketHeader;

// Where the blocks of a redundancy (RED) packet lie in its payload.
struct AudioFragmentationHeader {
  struct Block {
    size_t offset = 0;
    size_t length = 0;
    uint16_t time_diff = 0;  // primary timestamp minus this block's
    uint8_t payload_type = 0;
  };
  std::vector<Block> blocks;
};

// Implemented by the voice channel: receives every finished packet.
class AudioPacketizationCallback {
 public:
  virtual int32_t SendEncodedData(FrameType frame_type, uint8_t payload_type, uint32_t timestamp,
                                  const uint8_t* payload_data, size_t payload_len_bytes,
                                  const AudioFragmentationHeader* fragmentation) = 0;

 protected:
  virtual ~AudioPacketizationCallback() = default;
};

// Told the type of every frame handed on; implemented by users of the module
// that want the frame types (the voice channel registers none).
class ACMVADCallback {
 public:
  virtual int32_t InFrameType(FrameType frame_type) = 0;

 protected:
  virtual ~ACMVADCallback() = default;
};

class AudioCodingModule {
 public:
  struct Config {
    // The post-decode voice-activity detector starts on; the rest of the
    // NetEq configuration keeps its defaults until the channel sets it.
    Config() { neteq_config.enable_post_decode_vad = true; }
    explicit Config(const rtc::scoped_refptr<AudioDecoderFactory>& factory) : Config() {
      decoder_factory = factory;
    }

    NetEq::Config neteq_config;
    Clock* clock = RealTimeClock();
    rtc::scoped_refptr<AudioDecoderFactory> decoder_factory;
  };

  enum OpusApplicationMode { kVoip = 0, kAudio = 1 };

  static std::unique_ptr<AudioCodingModule> Create(const Config& config);
  virtual ~AudioCodingModule() = default;

  // Sending. Results are 0 or -1 unless said otherwise.
  virtual int RegisterSendCodec(const CodecInst& send_codec) = 0;
  // `external_speech_encoder` stays the caller's and must outlive its use.
  virtual void RegisterExternalSendCodec(AudioEncoder* external_speech_encoder) = 0;
  // Lets `modifier` replace or change the encoder stack. After this the
  // codec-description operations (RegisterSendCodec, RegisterExternalSendCodec,
  // SetREDStatus, SetCodecFEC, SetVAD) no longer apply. -1 (nothing changed)
  // when a stack was already built from codec descriptions.
  virtual int ModifyEncoder(std::function<void(std::unique_ptr<AudioEncoder>*)> modifier) = 0;
  virtual absl::optional<CodecInst> SendCodec() const = 0;
  virtual void SetBitRate(int bitrate_bps) = 0;
  virtual int32_t RegisterTransportCallback(AudioPacketizationCallback* transport) = 0;
  // The size of the packet made (also without a callback), 0 when the
  // encoder kept the frame, -1 on error.
  virtual int Add10MsData(const AudioFrame& audio_frame) = 0;
  virtual int SetREDStatus(bool enable_red) = 0;
  virtual bool REDStatus() const = 0;
  virtual int SetCodecFEC(bool enable_codec_fec) = 0;
  virtual bool CodecFEC() const = 0;
  // Always 0.
  virtual int SetPacketLossRate(int packet_loss_rate) = 0;
  virtual int SetVAD(bool enable_dtx, bool enable_vad, int vad_mode) = 0;
  virtual int VAD(bool* dtx_enabled, bool* vad_enabled, int* vad_mode) const = 0;
  virtual int RegisterVADCallback(ACMVADCallback* vad_callback) = 0;
  virtual int SetOpusApplication(int application) = 0;
  virtual int SetOpusMaxPlaybackRate(int frequency_hz) = 0;
  virtual int EnableOpusDtx() = 0;
  virtual int DisableOpusDtx() = 0;
  virtual AudioNetworkAdaptorStats GetANAStats() const = 0;

  // Receiving.
  virtual int InitializeReceiver() = 0;
  virtual int ReceiveFrequency() const = 0;
  virtual int PlayoutFrequency() const = 0;
  virtual void SetReceiveCodecs(const std::map<int, AudioCodecFormat>& codecs) = 0;
  virtual bool RegisterReceiveCodec(int rtp_payload_type, const AudioCodecFormat& format) = 0;
  virtual int RegisterReceiveCodec(const CodecInst& receive_codec) = 0;
  virtual int RegisterExternalReceiveCodec(int rtp_payload_type, AudioDecoder* external_decoder,
                                           int sample_rate_hz, int num_channels,
                                           const std::string& name) = 0;
  virtual int UnregisterReceiveCodec(uint8_t payload_type) = 0;
  virtual int32_t ReceiveCodec(CodecInst* current_codec) const = 0;
  virtual absl::optional<AudioCodecFormat> ReceiveFormat() const = 0;
  virtual int32_t IncomingPacket(const uint8_t* incoming_payload, size_t payload_len_bytes,
                                 const ReceivedPacketHeader& rtp_header) = 0;
  virtual int SetMinimumPlayoutDelay(int time_ms) = 0;
  virtual int SetMaximumPlayoutDelay(int time_ms) = 0;
  virtual absl::optional<uint32_t> PlayoutTimestamp() = 0;
  virtual int FilteredCurrentDelayMs() const = 0;
  virtual int TargetDelayMs() const = 0;
  virtual int32_t PlayoutData10Ms(int32_t desired_freq_hz, AudioFrame* audio_frame,
                                  bool* muted) = 0;
  virtual int32_t GetNetworkStatistics(NetworkStatistics* network_statistics) = 0;
  virtual int EnableNack(size_t max_nack_list_size) = 0;
  virtual void DisableNack() = 0;
  virtual std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const = 0;
  virtual void GetDecodingCallStatistics(AudioDecodingCallStats* call_stats) const = 0;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_AUDIO_CODING_MODULE_H_
