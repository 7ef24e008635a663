#include "media_engine2/qovix/modules/audio_coding/acm2/codec_manager.h"

#include <strings.h>

#include <utility>

#include "media_engine2/qovix/modules/audio_coding/codecs/opus/audio_encoder_opus.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/cng/audio_encoder_cng.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/g711/audio_encoder_pcm.h"
#include "media_engine2/webrtc/modules/audio_coding/codecs/red/audio_encoder_copy_red.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

bool NameIs(const CodecInst& codec, const char* name) {
  return strcasecmp(codec.plname, name) == 0;
}

}  // namespace

CodecManager::StackParameters::StackParameters() {
  const CodecInst* database = ACMCodecDB::Database();
  for (int i = 0; i < ACMCodecDB::kNumCodecs; ++i) {
    RegisterCngPayloadType(&cng_payload_types, database[i]);
    RegisterRedPayloadType(&red_payload_types, database[i]);
  }
}

CodecManager::StackParameters::~StackParameters() = default;

CodecManager::RegistrationResult CodecManager::RegisterCngPayloadType(std::map<int, int>* pt_map,
                                                                      const CodecInst& codec) {
  if (!NameIs(codec, "CN")) return RegistrationResult::kSkip;
  switch (codec.plfreq) {
    case 8000:
    case 16000:
    case 32000:
    case 48000:
      (*pt_map)[codec.plfreq] = codec.pltype;
      return RegistrationResult::kOk;
    default:
      return RegistrationResult::kBadFreq;
  }
}

CodecManager::RegistrationResult CodecManager::RegisterRedPayloadType(std::map<int, int>* pt_map,
                                                                      const CodecInst& codec) {
  if (!NameIs(codec, "RED")) return RegistrationResult::kSkip;
  if (codec.plfreq != 8000) return RegistrationResult::kBadFreq;
  (*pt_map)[8000] = codec.pltype;
  return RegistrationResult::kOk;
}

CodecManager::CodecManager() = default;
CodecManager::~CodecManager() = default;

bool CodecManager::RegisterEncoder(const CodecInst& send_codec) {
  if (send_codec.channels != 1 && send_codec.channels != 2) {
    RTC_LOG(LS_ERROR) << "Wrong number of channels (" << send_codec.channels
                      << "), only mono and stereo are supported)";
    return false;
  }
  const int codec_id = ACMCodecDB::CodecNumber(send_codec);
  if (codec_id < 0) {
    RTC_LOG(LS_ERROR) << "Invalid codec setting for the send codec.";
    return false;
  }
  if (NameIs(send_codec, "telephone-event")) {
    RTC_LOG(LS_ERROR) << "telephone-event cannot be a send codec";
    return false;
  }
  const absl::optional<bool> supported =
      ACMCodecDB::IsSupportedNumChannels(codec_id, send_codec.channels);
  if (!supported || !*supported) {
    RTC_LOG(LS_ERROR) << send_codec.channels << " number of channels not supported for "
                      << send_codec.plname << ".";
    return false;
  }
  switch (RegisterRedPayloadType(&codec_stack_params_.red_payload_types, send_codec)) {
    case RegistrationResult::kOk:
      return true;
    case RegistrationResult::kBadFreq:
      RTC_LOG(LS_ERROR) << "RegisterSendCodec() failed, invalid frequency for RED registration";
      return false;
    case RegistrationResult::kSkip:
      break;
  }
  switch (RegisterCngPayloadType(&codec_stack_params_.cng_payload_types, send_codec)) {
    case RegistrationResult::kOk:
      return true;
    case RegistrationResult::kBadFreq:
      RTC_LOG(LS_ERROR) << "RegisterSendCodec() failed, invalid frequency for CNG registration";
      return false;
    case RegistrationResult::kSkip:
      break;
  }
  if (NameIs(send_codec, "opus")) codec_stack_params_.use_cng = false;
  send_codec_ = send_codec;
  return true;
}

bool CodecManager::SetCopyRed(bool enable) {
  if (enable && codec_stack_params_.use_codec_fec) {
    RTC_LOG(LS_WARNING) << "Codec internal FEC and RED cannot be co-enabled.";
    return false;
  }
  if (enable && send_codec_ &&
      codec_stack_params_.red_payload_types.count(send_codec_->plfreq) < 1) {
    RTC_LOG(LS_WARNING) << "Cannot enable RED at " << send_codec_->plfreq << " Hz.";
    return false;
  }
  codec_stack_params_.use_red = enable;
  return true;
}

bool CodecManager::SetVAD(bool enable, int mode) {
  if (mode < 0 || mode > 3) {
    RTC_LOG(LS_ERROR) << "Invalid VAD mode " << mode;
    return false;
  }
  const bool stereo_send =
      codec_stack_params_.speech_encoder && codec_stack_params_.speech_encoder->NumChannels() != 1;
  if (enable && stereo_send) {
    RTC_LOG(LS_ERROR) << "VAD/DTX not supported for stereo sending";
    return false;
  }
  // Opus has its own DTX: no VAD/CNG around it.
  if (send_codec_ && NameIs(*send_codec_, "opus")) enable = false;
  codec_stack_params_.use_cng = enable;
  codec_stack_params_.vad_mode = mode;
  return true;
}

bool CodecManager::SetCodecFEC(bool enable_codec_fec) {
  if (enable_codec_fec && codec_stack_params_.use_red) {
    RTC_LOG(LS_WARNING) << "Codec internal FEC and RED cannot be co-enabled.";
    return false;
  }
  codec_stack_params_.use_codec_fec = enable_codec_fec;
  return true;
}

std::unique_ptr<AudioEncoder> RentACodec::RentEncoder(const CodecInst& codec_inst) {
  if (NameIs(codec_inst, "opus")) {
    return AudioEncoderOpusImpl::MakeFromDescription(
        codec_inst.pltype, codec_inst.plfreq, codec_inst.channels, codec_inst.rate, absl::nullopt);
  }
  if (NameIs(codec_inst, "pcmu")) {
    return AudioEncoderPcmU::MakeFromDescription(codec_inst.pltype, codec_inst.pacsize,
                                                 codec_inst.channels);
  }
  if (NameIs(codec_inst, "pcma")) {
    return AudioEncoderPcmA::MakeFromDescription(codec_inst.pltype, codec_inst.pacsize,
                                                 codec_inst.channels);
  }
  if (NameIs(codec_inst, "l16")) {
    return AudioEncoderPcm16B::MakeFromDescription(codec_inst.pltype, codec_inst.plfreq,
                                                   codec_inst.pacsize, codec_inst.channels);
  }
  RTC_LOG(LS_ERROR) << "CreateEncoder: Could not create encoder of type " << codec_inst.plname;
  return nullptr;
}

std::unique_ptr<AudioEncoder> RentACodec::RentEncoderStack(CodecManager::StackParameters* param) {
  if (!param->speech_encoder) return nullptr;
  if (param->use_codec_fec) {
    if (!param->speech_encoder->SetFec(true)) param->use_codec_fec = false;
  } else {
    param->speech_encoder->SetFec(false);
  }

  const int rate = param->speech_encoder->SampleRateHz();
  const auto cng_pt = param->cng_payload_types.find(rate);
  param->use_cng = param->use_cng && cng_pt != param->cng_payload_types.end() &&
                   param->speech_encoder->NumChannels() == 1;
  const auto red_pt = param->red_payload_types.find(rate);
  param->use_red = param->use_red && red_pt != param->red_payload_types.end();
  if (param->use_red || param->use_cng) param->speech_encoder->ResetEncoder();

  std::unique_ptr<AudioEncoder> encoder = std::move(param->speech_encoder);
  if (param->use_red) {
    AudioEncoderCopyRed::Config config;
    config.payload_type = red_pt->second;
    config.speech_encoder = std::move(encoder);
    encoder.reset(new AudioEncoderCopyRed(std::move(config)));
  }
  if (param->use_cng) {
    AudioEncoderCng::Config config;
    config.num_channels = encoder->NumChannels();
    config.payload_type = cng_pt->second;
    config.vad_mode = static_cast<Vad::Aggressiveness>(param->vad_mode);
    config.speech_encoder = std::move(encoder);
    if (config.IsOk()) {
      encoder = AudioEncoderCng::Make(std::move(config));
    } else {
      // A configuration the comfort-noise encoder refuses (packets over
      // 60 ms): send without it.
      RTC_LOG(LS_WARNING) << "No comfort noise for this speech encoder";
      encoder = std::move(config.speech_encoder);
      param->use_cng = false;
    }
  }
  return encoder;
}

AcmEncoderStack::AcmEncoderStack() = default;
AcmEncoderStack::~AcmEncoderStack() = default;

bool AcmEncoderStack::CreateSpeechEncoderIfNecessary() {
  CodecManager::StackParameters* params = codec_manager_.GetStackParams();
  if (params->speech_encoder) return true;
  if (const CodecInst* codec = codec_manager_.GetCodecInst()) {
    params->speech_encoder = RentACodec::RentEncoder(*codec);
    return params->speech_encoder != nullptr;
  }
  if (external_speech_encoder_) {
    params->speech_encoder.reset(new RawAudioEncoderWrapper(external_speech_encoder_));
  }
  return true;
}

void AcmEncoderStack::RebuildStack() {
  CodecManager::StackParameters* params = codec_manager_.GetStackParams();
  if (params->speech_encoder) encoder_stack_ = RentACodec::RentEncoderStack(params);
}

int AcmEncoderStack::RegisterSendCodec(const CodecInst& send_codec) {
  if (!codec_manager_.RegisterEncoder(send_codec)) return -1;
  if (codec_manager_.GetCodecInst()) external_speech_encoder_ = nullptr;
  if (!CreateSpeechEncoderIfNecessary()) return -1;
  RebuildStack();
  return 0;
}

int AcmEncoderStack::RegisterExternalSendCodec(AudioEncoder* external_speech_encoder) {
  if (!external_speech_encoder) {
    RTC_LOG(LS_ERROR) << "RegisterExternalSendCodec: no encoder";
    return -1;
  }
  codec_manager_.UnsetCodecInst();
  external_speech_encoder_ = external_speech_encoder;
  // A speech encoder left from the previous send codec is not the caller's.
  codec_manager_.GetStackParams()->speech_encoder.reset();
  if (!CreateSpeechEncoderIfNecessary() || !codec_manager_.GetStackParams()->speech_encoder) {
    return -1;
  }
  RebuildStack();
  return 0;
}

int AcmEncoderStack::SetREDStatus(bool enable_red) {
  if (!CreateSpeechEncoderIfNecessary() || !codec_manager_.SetCopyRed(enable_red)) return -1;
  RebuildStack();
  return 0;
}

bool AcmEncoderStack::REDStatus() const { return codec_manager_.GetStackParams()->use_red; }

int AcmEncoderStack::SetCodecFEC(bool enable_codec_fec) {
  if (!CreateSpeechEncoderIfNecessary() || !codec_manager_.SetCodecFEC(enable_codec_fec)) {
    return -1;
  }
  RebuildStack();
  if (enable_codec_fec) return codec_manager_.GetStackParams()->use_codec_fec ? 0 : -1;
  return 0;
}

bool AcmEncoderStack::CodecFEC() const { return codec_manager_.GetStackParams()->use_codec_fec; }

int AcmEncoderStack::SetVAD(bool enable_dtx, bool /*enable_vad*/, int mode) {
  if (!CreateSpeechEncoderIfNecessary() || !codec_manager_.SetVAD(enable_dtx, mode)) return -1;
  RebuildStack();
  return 0;
}

void AcmEncoderStack::VAD(bool* dtx_enabled, bool* vad_enabled, int* mode) const {
  const CodecManager::StackParameters* params = codec_manager_.GetStackParams();
  *dtx_enabled = *vad_enabled = params->use_cng;
  *mode = params->vad_mode;
}

}  // namespace webrtc
