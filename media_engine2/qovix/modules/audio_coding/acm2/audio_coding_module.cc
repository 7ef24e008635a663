#include "media_engine2/qovix/modules/audio_coding/acm2/audio_coding_module.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "media_engine2/qovix/modules/audio_coding/acm2/acm_receiver.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/acm_resampler.h"
#include "media_engine2/qovix/modules/audio_coding/acm2/codec_manager.h"
#include "media_engine2/webrtc/api/audio_frame.h"
#include "media_engine2/webrtc/modules/audio_coding/acm2/acm_codec_database.h"
#include "media_engine2/webrtc/rtc_base/buffer.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr uint32_t kUnsetTimestamp = 0xD87F3F9F;
constexpr int kMaxPlayoutDelayMs = 10000;
constexpr int kCodecTypeBins = 8;
constexpr int kCodecTypeLogThreshold = 500;

// Stereo to mono as (left + right) >> 1; zeros for a muted frame.
void DownMix(const AudioFrame& frame, size_t out_capacity, int16_t* out) {
  const size_t n = std::min(frame.samples_per_channel_, out_capacity);
  if (frame.IsMuted()) {
    std::fill(out, out + n, 0);
    return;
  }
  const int16_t* in = frame.ReadSamples();
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<int16_t>((in[2 * i] + in[2 * i + 1]) >> 1);
}

// Mono to stereo by duplication; zeros for a muted frame.
void UpMix(const AudioFrame& frame, size_t out_capacity, int16_t* out) {
  const size_t n = std::min(frame.samples_per_channel_, out_capacity / 2);
  const int16_t* in = frame.ReadSamples();  // zeros while muted
  for (size_t i = 0; i < n; ++i) out[2 * i] = out[2 * i + 1] = in[i];
}

// The encoder's input: a frame and, when the channel count had to change,
// the samples in their new layout.
struct InputData {
  uint32_t input_timestamp = 0;
  const int16_t* audio = nullptr;
  size_t length_per_channel = 0;
  size_t audio_channel = 0;
};

class AudioCodingModuleImpl final : public AudioCodingModule {
 public:
  explicit AudioCodingModuleImpl(const Config& config)
      : expected_codec_ts_(kUnsetTimestamp),
        expected_in_ts_(kUnsetTimestamp),
        receiver_(config),
        encoder_factory_(std::make_unique<AcmEncoderStack>()) {
    InitializeReceiverLocked();
    RTC_LOG(LS_INFO) << "Created";
  }

  int RegisterSendCodec(const CodecInst& send_codec) override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    if (!encoder_factory_) return CodecDescriptionAfterModify("RegisterSendCodec");
    return encoder_factory_->RegisterSendCodec(send_codec);
  }

  void RegisterExternalSendCodec(AudioEncoder* external_speech_encoder) override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    if (!encoder_factory_) {
      CodecDescriptionAfterModify("RegisterExternalSendCodec");
      return;
    }
    encoder_factory_->RegisterExternalSendCodec(external_speech_encoder);
  }

  int ModifyEncoder(std::function<void(std::unique_ptr<AudioEncoder>*)> modifier) override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    if (encoder_factory_) {
      if (encoder_factory_->encoder_stack()) {
        // The stack belongs to the codec description; replacing it behind
        // the description's back would leave the two disagreeing.
        RTC_LOG(LS_ERROR) << "ModifyEncoder: an encoder stack was already built from a codec "
                             "description";
        return -1;
      }
      encoder_factory_.reset();
    }
    modifier(&own_encoder_stack_);
    return 0;
  }

  absl::optional<CodecInst> SendCodec() const override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    if (encoder_factory_ && encoder_factory_->codec_manager().GetCodecInst()) {
      return *encoder_factory_->codec_manager().GetCodecInst();
    }
    const AudioEncoder* stack = EncoderStack();
    if (!stack) return absl::nullopt;
    CodecInst forged{};
    forged.pltype = -1;
    std::strncpy(forged.plname, "external", sizeof(forged.plname) - 1);
    forged.rate = -1;
    forged.channels = stack->NumChannels();
    forged.plfreq = stack->SampleRateHz();
    const int64_t product =
        static_cast<int64_t>(stack->MaxBlocksPerPacket()) * stack->SampleRateHz();
    if (product % 100 != 0) {
      RTC_LOG(LS_ERROR) << "SendCodec: " << product << " is not evenly divisible by 100";
      return absl::nullopt;
    }
    forged.pacsize = static_cast<int>(product / 100);
    return forged;
  }

  void SetBitRate(int bitrate_bps) override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    if (AudioEncoder* stack = EncoderStack()) {
      stack->OnUplinkBandwidth(bitrate_bps, absl::nullopt);
    }
  }

  int32_t RegisterTransportCallback(AudioPacketizationCallback* transport) override {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    packetization_callback_ = transport;
    return 0;
  }

  int Add10MsData(const AudioFrame& audio_frame) override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    InputData input_data;
    const int r = Add10MsDataInternal(audio_frame, &input_data);
    return r < 0 ? r : Encode(input_data);
  }

  int SetREDStatus(bool enable_red) override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    if (!encoder_factory_) return CodecDescriptionAfterModify("SetREDStatus");
    return encoder_factory_->SetREDStatus(enable_red);
  }
  bool REDStatus() const override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    return encoder_factory_ && encoder_factory_->REDStatus();
  }
  int SetCodecFEC(bool enable_codec_fec) override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    if (!encoder_factory_) return CodecDescriptionAfterModify("SetCodecFEC");
    return encoder_factory_->SetCodecFEC(enable_codec_fec);
  }
  bool CodecFEC() const override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    return encoder_factory_ && encoder_factory_->CodecFEC();
  }

  int SetPacketLossRate(int loss_rate) override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    if (HaveValidEncoder("SetPacketLossRate")) {
      EncoderStack()->OnUplinkPacketLoss(static_cast<float>(loss_rate / 100.0));
    }
    return 0;
  }

  int SetVAD(bool enable_dtx, bool enable_vad, int vad_mode) override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    if (!encoder_factory_) return CodecDescriptionAfterModify("SetVAD");
    return encoder_factory_->SetVAD(enable_dtx, enable_vad, vad_mode);
  }
  int VAD(bool* dtx_enabled, bool* vad_enabled, int* vad_mode) const override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    if (encoder_factory_) {
      encoder_factory_->VAD(dtx_enabled, vad_enabled, vad_mode);
    } else {
      *dtx_enabled = *vad_enabled = false;
      *vad_mode = 0;
    }
    return 0;
  }

  int RegisterVADCallback(ACMVADCallback* vad_callback) override {
    RTC_LOG(LS_VERBOSE) << "RegisterVADCallback()";
    std::lock_guard<std::mutex> lock(callback_mutex_);
    vad_callback_ = vad_callback;
    return 0;
  }

  int SetOpusApplication(int application) override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    if (!HaveValidEncoder("SetOpusApplication")) return -1;
    AudioEncoder::Application app;
    switch (application) {
      case kVoip:
        app = AudioEncoder::Application::kSpeech;
        break;
      case kAudio:
        app = AudioEncoder::Application::kAudio;
        break;
      default:
        RTC_LOG(LS_ERROR) << "SetOpusApplication: unknown application mode " << application;
        return -1;
    }
    return EncoderStack()->SetApplicationMode(app) ? 0 : -1;
  }

  int SetOpusMaxPlaybackRate(int frequency_hz) override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    if (!HaveValidEncoder("SetOpusMaxPlaybackRate")) return -1;
    EncoderStack()->SetMaxPlaybackRate(frequency_hz);
    return 0;
  }

  int EnableOpusDtx() override { return SetDtx(true, "EnableOpusDtx"); }
  int DisableOpusDtx() override { return SetDtx(false, "DisableOpusDtx"); }

  AudioNetworkAdaptorStats GetANAStats() const override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    const AudioEncoder* stack = EncoderStack();
    return stack ? stack->NetworkAdaptorStats() : AudioNetworkAdaptorStats();
  }

  int InitializeReceiver() override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    return InitializeReceiverLocked();
  }

  int ReceiveFrequency() const override {
    const absl::optional<int> last_packet_rate = receiver_.last_packet_sample_rate_hz();
    return last_packet_rate ? *last_packet_rate : receiver_.last_output_sample_rate_hz();
  }
  int PlayoutFrequency() const override { return receiver_.last_output_sample_rate_hz(); }

  void SetReceiveCodecs(const std::map<int, AudioCodecFormat>& codecs) override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    receiver_.SetCodecs(codecs);
  }

  bool RegisterReceiveCodec(int rtp_payload_type, const AudioCodecFormat& format) override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    if (rtp_payload_type < 0 || rtp_payload_type > 127) {
      RTC_LOG(LS_ERROR) << "RegisterReceiveCodec: Invalid payload-type " << rtp_payload_type
                        << " for decoder.";
      return false;
    }
    return receiver_.AddCodec(rtp_payload_type, format);
  }

  int RegisterReceiveCodec(const CodecInst& codec) override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    const char* const prefix = "RegisterReceiveCodecUnlocked: ";
    if (codec.channels > 2) {
      RTC_LOG(LS_ERROR) << prefix << "Unsupported number of channels: " << codec.channels;
      return -1;
    }
    const absl::optional<int> codec_id =
        ACMCodecDB::CodecIdByParams(codec.plname, codec.plfreq, codec.channels);
    if (!codec_id) {
      RTC_LOG(LS_ERROR) << prefix << "Wrong codec params to be registered as receive codec";
      return -1;
    }
    if (codec.pltype < 0 || codec.pltype > 127) {
      RTC_LOG(LS_ERROR) << prefix << "Invalid payload type " << codec.pltype << " for "
                        << codec.plname;
      return -1;
    }
    return receiver_.AddCodec(*codec_id, static_cast<uint8_t>(codec.pltype), codec.channels,
                              codec.plfreq, nullptr, codec.plname);
  }

  int RegisterExternalReceiveCodec(int rtp_payload_type, AudioDecoder* external_decoder,
                                   int sample_rate_hz, int num_channels,
                                   const std::string& name) override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    if (num_channels > 2 || num_channels < 0) {
      RTC_LOG(LS_ERROR) << "RegisterExternalReceiveCodec: Unsupported number of channels: "
                        << num_channels;
      return -1;
    }
    if (rtp_payload_type < 0 || rtp_payload_type > 127) {
      RTC_LOG(LS_ERROR) << "RegisterExternalReceiveCodec: Invalid payload-type " << rtp_payload_type
                        << " for external decoder.";
      return -1;
    }
    return receiver_.AddCodec(-1, static_cast<uint8_t>(rtp_payload_type),
                              static_cast<size_t>(num_channels), sample_rate_hz, external_decoder,
                              name);
  }

  int UnregisterReceiveCodec(uint8_t payload_type) override {
    return receiver_.RemoveCodec(payload_type);
  }
  int32_t ReceiveCodec(CodecInst* current_codec) const override {
    return receiver_.LastAudioCodec(current_codec);
  }
  absl::optional<AudioCodecFormat> ReceiveFormat() const override {
    return receiver_.LastAudioFormat();
  }

  int32_t IncomingPacket(const uint8_t* incoming_payload, size_t payload_length,
                         const ReceivedPacketHeader& rtp_header) override {
    return receiver_.InsertPacket(rtp_header,
                                  rtc::ArrayView<const uint8_t>(incoming_payload, payload_length));
  }

  int SetMinimumPlayoutDelay(int time_ms) override {
    if (time_ms < 0 || time_ms > kMaxPlayoutDelayMs) {
      RTC_LOG(LS_ERROR) << "Delay must be in the range of 0-10000 milliseconds.";
      return -1;
    }
    return receiver_.SetMinimumDelay(time_ms);
  }
  int SetMaximumPlayoutDelay(int time_ms) override {
    if (time_ms < 0 || time_ms > kMaxPlayoutDelayMs) {
      RTC_LOG(LS_ERROR) << "Delay must be in the range of 0-10000 milliseconds.";
      return -1;
    }
    return receiver_.SetMaximumDelay(time_ms);
  }

  absl::optional<uint32_t> PlayoutTimestamp() override { return receiver_.GetPlayoutTimestamp(); }
  int FilteredCurrentDelayMs() const override { return receiver_.FilteredCurrentDelayMs(); }
  int TargetDelayMs() const override { return receiver_.TargetDelayMs(); }

  int32_t PlayoutData10Ms(int32_t desired_freq_hz, AudioFrame* audio_frame, bool* muted) override {
    if (receiver_.GetAudio(desired_freq_hz, audio_frame, muted) != 0) {
      RTC_LOG(LS_ERROR) << "PlayoutData failed, RecOut Failed";
      return -1;
    }
    return 0;
  }

  int32_t GetNetworkStatistics(NetworkStatistics* statistics) override {
    receiver_.GetNetworkStatistics(statistics);
    return 0;
  }
  int EnableNack(size_t max_nack_list_size) override {
    return receiver_.EnableNack(max_nack_list_size);
  }
  void DisableNack() override { receiver_.DisableNack(); }
  std::vector<uint16_t> GetNackList(int64_t round_trip_time_ms) const override {
    return receiver_.GetNackList(round_trip_time_ms);
  }
  void GetDecodingCallStatistics(AudioDecodingCallStats* call_stats) const override {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    receiver_.GetDecodingCallStatistics(call_stats);
  }

 private:
  AudioEncoder* EncoderStack() const {
    return encoder_factory_ ? encoder_factory_->encoder_stack() : own_encoder_stack_.get();
  }

  bool HaveValidEncoder(const char* caller_name) const {
    if (!EncoderStack()) {
      RTC_LOG(LS_ERROR) << caller_name << " failed: No send codec is registered.";
      return false;
    }
    return true;
  }

  static int CodecDescriptionAfterModify(const char* caller_name) {
    RTC_LOG(LS_ERROR) << caller_name << " failed: the encoder stack was set by ModifyEncoder.";
    return -1;
  }

  int SetDtx(bool enable, const char* caller_name) {
    std::lock_guard<std::recursive_mutex> lock(acm_mutex_);
    if (!HaveValidEncoder(caller_name)) return -1;
    return EncoderStack()->SetDtx(enable) ? 0 : -1;
  }

  int InitializeReceiverLocked() {
    if (receiver_initialized_) receiver_.RemoveAllCodecs();
    receiver_.ResetInitialDelay();
    receiver_.SetMinimumDelay(0);
    receiver_.SetMaximumDelay(0);
    receiver_.FlushBuffers();
    receiver_initialized_ = true;
    return 0;
  }

  // Checks the frame and brings it to the encoder's rate and channel count.
  int Add10MsDataInternal(const AudioFrame& audio_frame, InputData* input_data) {
    if (audio_frame.samples_per_channel_ == 0) {
      RTC_LOG(LS_ERROR) << "Cannot Add 10 ms audio, payload length is zero";
      return -1;
    }
    if (audio_frame.sample_rate_hz_ > 48000) {
      RTC_LOG(LS_ERROR) << "Cannot Add 10 ms audio, input frequency not valid";
      return -1;
    }
    if (audio_frame.sample_rate_hz_ <= 0 ||
        audio_frame.samples_per_channel_ !=
            static_cast<size_t>(audio_frame.sample_rate_hz_ / 100)) {
      RTC_LOG(LS_ERROR) << "Cannot Add 10 ms audio, input frequency and length doesn't match";
      return -1;
    }
    if (audio_frame.num_channels_ != 1 && audio_frame.num_channels_ != 2) {
      RTC_LOG(LS_ERROR) << "Cannot Add 10 ms audio, invalid number of channels.";
      return -1;
    }
    if (!HaveValidEncoder("Add10MsData")) return -1;

    const AudioFrame* ptr_frame = nullptr;
    if (PreprocessToAddData(audio_frame, &ptr_frame) < 0) return -1;

    const size_t current_num_channels = EncoderStack()->NumChannels();
    const bool same_num_channels = ptr_frame->num_channels_ == current_num_channels;
    if (!same_num_channels) {
      if (ptr_frame->num_channels_ == 1) {
        UpMix(*ptr_frame, AudioFrame::kMaxDataSizeSamples, input_buffer_);
      } else {
        DownMix(*ptr_frame, AudioFrame::kMaxDataSizeSamples, input_buffer_);
      }
    }
    input_data->input_timestamp = ptr_frame->timestamp_;
    input_data->length_per_channel = ptr_frame->samples_per_channel_;
    input_data->audio_channel = current_num_channels;
    input_data->audio = same_num_channels ? ptr_frame->ReadSamples() : input_buffer_;
    return 0;
  }

  int PreprocessToAddData(const AudioFrame& in_frame, const AudioFrame** ptr_out) {
    const int stack_rate = EncoderStack()->SampleRateHz();
    const bool resample = in_frame.sample_rate_hz_ != stack_rate;
    const bool down_mix = in_frame.num_channels_ == 2 && EncoderStack()->NumChannels() == 1;

    if (!first_10ms_data_) {
      expected_in_ts_ = in_frame.timestamp_;
      expected_codec_ts_ = in_frame.timestamp_;
      first_10ms_data_ = true;
    } else if (in_frame.timestamp_ != expected_in_ts_) {
      RTC_LOG(LS_WARNING) << "Unexpected input timestamp: " << in_frame.timestamp_
                          << ", expected: " << expected_in_ts_;
      expected_codec_ts_ +=
          static_cast<uint32_t>(static_cast<double>(in_frame.timestamp_ - expected_in_ts_) *
                                (static_cast<double>(stack_rate) / in_frame.sample_rate_hz_));
      expected_in_ts_ = in_frame.timestamp_;
    }

    if (!down_mix && !resample) {
      if (expected_in_ts_ == expected_codec_ts_) {
        *ptr_out = &in_frame;
      } else {
        preprocess_frame_.AssignFrom(in_frame);
        preprocess_frame_.timestamp_ = expected_codec_ts_;
        *ptr_out = &preprocess_frame_;
      }
      expected_in_ts_ += static_cast<uint32_t>(in_frame.samples_per_channel_);
      expected_codec_ts_ += static_cast<uint32_t>(in_frame.samples_per_channel_);
      return 0;
    }

    *ptr_out = &preprocess_frame_;
    preprocess_frame_.num_channels_ = in_frame.num_channels_;
    const int16_t* src = in_frame.ReadSamples();
    if (down_mix) {
      int16_t* dst = resample ? downmix_buffer_ : preprocess_frame_.WritableSamples();
      DownMix(in_frame, AudioFrame::kMaxDataSizeSamples, dst);
      preprocess_frame_.num_channels_ = 1;
      src = dst;
    }
    preprocess_frame_.timestamp_ = expected_codec_ts_;
    preprocess_frame_.samples_per_channel_ = in_frame.samples_per_channel_;
    preprocess_frame_.sample_rate_hz_ = in_frame.sample_rate_hz_;

    if (resample) {
      int16_t* dst = preprocess_frame_.WritableSamples();
      const int samples_per_channel = resampler_.Resample10Msec(
          src, in_frame.sample_rate_hz_, stack_rate, preprocess_frame_.num_channels_,
          AudioFrame::kMaxDataSizeSamples, dst);
      if (samples_per_channel < 0) {
        RTC_LOG(LS_ERROR) << "Cannot add 10 ms audio, resampling failed";
        return -1;
      }
      preprocess_frame_.samples_per_channel_ = static_cast<size_t>(samples_per_channel);
      preprocess_frame_.sample_rate_hz_ = stack_rate;
    }
    expected_codec_ts_ += static_cast<uint32_t>(preprocess_frame_.samples_per_channel_);
    expected_in_ts_ += static_cast<uint32_t>(in_frame.samples_per_channel_);
    return 0;
  }

  int Encode(const InputData& input_data) {
    if (!HaveValidEncoder("Process")) return -1;
    AudioEncoder* stack = EncoderStack();

    uint32_t rtp_timestamp = input_data.input_timestamp;
    if (!first_frame_) {
      const int rate = stack->SampleRateHz();
      const int rtp_rate = stack->TimestampRateHz();
      if (rtp_rate <= 0 || rate % rtp_rate != 0) {
        RTC_LOG(LS_ERROR) << "Process: sample rate " << rate
                          << " is not evenly divisible by the RTP rate " << rtp_rate;
        return -1;
      }
      const uint32_t ratio = static_cast<uint32_t>(rate / rtp_rate);
      const uint32_t elapsed = input_data.input_timestamp - last_timestamp_;
      if (elapsed % ratio != 0) {
        RTC_LOG(LS_ERROR) << "Process: " << elapsed << " is not evenly divisible by " << ratio;
        return -1;
      }
      rtp_timestamp = last_rtp_timestamp_ + elapsed / ratio;
    }
    last_timestamp_ = input_data.input_timestamp;
    last_rtp_timestamp_ = rtp_timestamp;
    first_frame_ = false;

    encode_buffer_.Clear();
    AudioEncodeResult encoded_info = stack->Encode(
        rtp_timestamp,
        rtc::ArrayView<const int16_t>(input_data.audio,
                                      input_data.audio_channel * input_data.length_per_channel),
        &encode_buffer_);

    LogTargetBitrate(stack->TargetBitrate());
    if (encode_buffer_.size() == 0 && !encoded_info.send_even_if_empty) return 0;
    LogCodecType(encoded_info);

    AudioFragmentationHeader* fragmentation = nullptr;
    if (!encoded_info.redundant.empty()) {
      fragmentation_.blocks.clear();
      size_t offset = 0;
      for (const AudioEncodeResultLeaf& leaf : encoded_info.redundant) {
        AudioFragmentationHeader::Block block;
        block.offset = offset;
        block.length = leaf.encoded_bytes;
        block.time_diff =
            static_cast<uint16_t>(encoded_info.encoded_timestamp - leaf.encoded_timestamp);
        block.payload_type = static_cast<uint8_t>(leaf.payload_type);
        fragmentation_.blocks.push_back(block);
        offset += leaf.encoded_bytes;
      }
      fragmentation = &fragmentation_;
    }

    FrameType frame_type;
    if (encode_buffer_.size() == 0 && encoded_info.send_even_if_empty) {
      frame_type = kEmptyFrame;
      encoded_info.payload_type = previous_pltype_;
    } else {
      frame_type = encoded_info.speech ? kAudioFrameSpeech : kAudioFrameCN;
    }

    {
      std::lock_guard<std::mutex> lock(callback_mutex_);
      if (packetization_callback_) {
        packetization_callback_->SendEncodedData(
            frame_type, static_cast<uint8_t>(encoded_info.payload_type),
            encoded_info.encoded_timestamp, encode_buffer_.data(), encode_buffer_.size(),
            fragmentation);
      }
      if (vad_callback_) vad_callback_->InFrameType(frame_type);
    }
    previous_pltype_ = static_cast<uint8_t>(encoded_info.payload_type);
    return static_cast<int>(encode_buffer_.size());
  }

  void LogTargetBitrate(int target_bps) {
    const int kbps = target_bps / 1000;
    if (last_logged_kbps_ && *last_logged_kbps_ == kbps) return;
    last_logged_kbps_ = kbps;
    static std::atomic<metrics::RtcHistogram*> slot{nullptr};
    metrics::HistogramAddCounts(&slot, "WebRTC.Audio.TargetBitrateInKbps", 1, 100, 50, kbps);
  }

  void LogCodecType(const AudioEncodeResultLeaf& info) {
    if (info.encoded_bytes == 0) {
      ++consecutive_empty_packets_;
      return;
    }
    const int type = info.encoder_type;
    if (type < 0 || type >= kCodecTypeBins) return;
    codec_histogram_bins_[type] += consecutive_empty_packets_ + 1;
    consecutive_empty_packets_ = 0;
    if (codec_histogram_bins_[type] >= kCodecTypeLogThreshold) {
      codec_histogram_bins_[type] -= kCodecTypeLogThreshold;
      static std::atomic<metrics::RtcHistogram*> slot{nullptr};
      metrics::HistogramAddEnumeration(&slot, "WebRTC.Audio.Encoder.CodecType", kCodecTypeBins,
                                       type);
    }
  }

  mutable std::recursive_mutex acm_mutex_;  // everything below but the callbacks
  rtc::Buffer encode_buffer_;
  uint32_t expected_codec_ts_;
  uint32_t expected_in_ts_;
  acm2::ACMResampler resampler_;
  acm2::AcmReceiver receiver_;
  absl::optional<int> last_logged_kbps_;
  // Null once ModifyEncoder has been used; the stack is then ours.
  std::unique_ptr<AcmEncoderStack> encoder_factory_;
  std::unique_ptr<AudioEncoder> own_encoder_stack_;
  uint8_t previous_pltype_ = 255;
  bool receiver_initialized_ = false;
  AudioFrame preprocess_frame_;
  bool first_10ms_data_ = false;
  bool first_frame_ = true;
  uint32_t last_timestamp_ = 0;
  uint32_t last_rtp_timestamp_ = 0;
  int codec_histogram_bins_[kCodecTypeBins] = {};
  int consecutive_empty_packets_ = 0;
  AudioFragmentationHeader fragmentation_;
  int16_t input_buffer_[AudioFrame::kMaxDataSizeSamples] = {};
  int16_t downmix_buffer_[AudioFrame::kMaxDataSizeSamples] = {};

  std::mutex callback_mutex_;  // the two callbacks
  AudioPacketizationCallback* packetization_callback_ = nullptr;
  ACMVADCallback* vad_callback_ = nullptr;
};

}  // namespace

std::unique_ptr<AudioCodingModule> AudioCodingModule::Create(const Config& config) {
  return std::make_unique<AudioCodingModuleImpl>(config);
}

}  // namespace webrtc
