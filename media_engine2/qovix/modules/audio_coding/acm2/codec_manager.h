#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_CODEC_MANAGER_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_CODEC_MANAGER_H_

// The send side of the audio coding module chooses its codec by description
// (CodecInst). CodecManager validates the description and keeps the switches
// that shape the encoder stack (codec-internal FEC, RED, VAD/DTX with
// comfort noise, and the RED and comfort-noise payload types per rate);
// RentACodec makes the speech encoder and wraps it: RED inside, comfort noise
// outside. AcmEncoderStack holds both and runs the module's send-codec
// operations, rebuilding the stack after every change. All of it runs under
// the coding module's lock.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "absl/types/optional.h"
#include "media_engine2/webrtc/api/audio_encoder.h"
#include "media_engine2/webrtc/modules/audio_coding/acm2/acm_codec_database.h"

namespace webrtc {

// Forwards to an encoder it does not own, so that a stack can hold a
// caller's encoder.
class RawAudioEncoderWrapper final : public AudioEncoder {
 public:
  explicit RawAudioEncoderWrapper(AudioEncoder* encoder) : encoder_(encoder) {}

  int SampleRateHz() const override { return encoder_->SampleRateHz(); }
  size_t NumChannels() const override { return encoder_->NumChannels(); }
  int TimestampRateHz() const override { return encoder_->TimestampRateHz(); }
  size_t BlocksInNextPacket() const override { return encoder_->BlocksInNextPacket(); }
  size_t MaxBlocksPerPacket() const override { return encoder_->MaxBlocksPerPacket(); }
  int TargetBitrate() const override { return encoder_->TargetBitrate(); }
  void ResetEncoder() override { encoder_->ResetEncoder(); }
  bool SetFec(bool enable) override { return encoder_->SetFec(enable); }
  bool SetDtx(bool enable) override { return encoder_->SetDtx(enable); }
  bool SetApplicationMode(Application application) override {
    return encoder_->SetApplicationMode(application);
  }
  void SetMaxPlaybackRate(int frequency_hz) override { encoder_->SetMaxPlaybackRate(frequency_hz); }

 protected:
  AudioEncodeResult EncodeBody(uint32_t rtp_timestamp, rtc::ArrayView<const int16_t> audio,
                               rtc::Buffer* encoded) override {
    return encoder_->Encode(rtp_timestamp, audio, encoded);
  }

 private:
  AudioEncoder* const encoder_;
};

class CodecManager {
 public:
  struct StackParameters {
    StackParameters();
    ~StackParameters();

    std::unique_ptr<AudioEncoder> speech_encoder;
    bool use_codec_fec = false;
    bool use_red = false;
    bool use_cng = false;
    int vad_mode = 0;  // 0 normal, 1 low bitrate, 2 aggressive, 3 very aggressive
    std::map<int, int> cng_payload_types;  // sample rate -> payload type
    std::map<int, int> red_payload_types;
  };

  enum class RegistrationResult { kOk = 0, kSkip = 1, kBadFreq = 2 };
  static RegistrationResult RegisterCngPayloadType(std::map<int, int>* pt_map,
                                                   const CodecInst& codec);
  static RegistrationResult RegisterRedPayloadType(std::map<int, int>* pt_map,
                                                   const CodecInst& codec);

  CodecManager();
  CodecManager(const CodecManager&) = delete;
  CodecManager& operator=(const CodecManager&) = delete;
  ~CodecManager();

  // A RED or comfort-noise description only records its payload type.
  bool RegisterEncoder(const CodecInst& send_codec);
  const CodecInst* GetCodecInst() const { return send_codec_ ? &*send_codec_ : nullptr; }
  void UnsetCodecInst() { send_codec_ = absl::nullopt; }
  bool SetCopyRed(bool enable);
  // False for stereo speech or a mode outside 0..3; Opus turns VAD off.
  bool SetVAD(bool enable, int mode);
  bool SetCodecFEC(bool enable_codec_fec);
  StackParameters* GetStackParams() { return &codec_stack_params_; }
  const StackParameters* GetStackParams() const { return &codec_stack_params_; }

 private:
  absl::optional<CodecInst> send_codec_;
  StackParameters codec_stack_params_;
};

class RentACodec {
 public:
  // Null (logged) for a name without an encoder here.
  static std::unique_ptr<AudioEncoder> RentEncoder(const CodecInst& codec_inst);
  // Moves the speech encoder out of `param` and wraps it; null without one.
  static std::unique_ptr<AudioEncoder> RentEncoderStack(CodecManager::StackParameters* param);
};

// The encoder factory record of the coding module and its send-codec
// operations. Results: 0 or -1.
class AcmEncoderStack {
 public:
  AcmEncoderStack();
  AcmEncoderStack(const AcmEncoderStack&) = delete;
  AcmEncoderStack& operator=(const AcmEncoderStack&) = delete;
  ~AcmEncoderStack();

  int RegisterSendCodec(const CodecInst& send_codec);
  // `external_speech_encoder` stays the caller's; -1 when it is null.
  int RegisterExternalSendCodec(AudioEncoder* external_speech_encoder);
  int SetREDStatus(bool enable_red);
  bool REDStatus() const;
  int SetCodecFEC(bool enable_codec_fec);
  bool CodecFEC() const;
  // VAD follows `enable_dtx`; -1 for a mode outside 0..3 or stereo.
  int SetVAD(bool enable_dtx, bool enable_vad, int mode);
  void VAD(bool* dtx_enabled, bool* vad_enabled, int* mode) const;

  AudioEncoder* encoder_stack() const { return encoder_stack_.get(); }
  const CodecManager& codec_manager() const { return codec_manager_; }

 private:
  bool CreateSpeechEncoderIfNecessary();
  void RebuildStack();

  AudioEncoder* external_speech_encoder_ = nullptr;
  CodecManager codec_manager_;
  std::unique_ptr<AudioEncoder> encoder_stack_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_ACM2_CODEC_MANAGER_H_
