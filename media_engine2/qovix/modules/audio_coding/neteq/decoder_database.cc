#include "media_engine2/qovix/modules/audio_coding/neteq/decoder_database.h"

#include <strings.h>

#include <utility>

#include "media_engine2/webrtc/modules/audio_coding/acm2/acm_codec_database.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {

bool NameIs(const std::string& name, const char* expected) {
  return strcasecmp(name.c_str(), expected) == 0;
}

}  // namespace

DecoderDatabase::DecoderInfo::DecoderInfo(const AudioCodecFormat& audio_format,
                                          absl::optional<AudioCodecPairId> codec_pair_id,
                                          AudioDecoderFactory* factory,
                                          const std::string& codec_name)
    : name_(codec_name),
      audio_format_(audio_format),
      codec_pair_id_(codec_pair_id),
      factory_(factory),
      external_decoder_(nullptr),
      subtype_(SubtypeFromFormat(audio_format)) {
  if (NameIs(audio_format.name, "CN")) cng_sample_rate_hz_ = audio_format.clockrate_hz;
}

DecoderDatabase::DecoderInfo::DecoderInfo(const AudioCodecFormat& audio_format,
                                          AudioDecoder* ext_dec, const std::string& codec_name)
    : name_(codec_name),
      audio_format_(audio_format),
      factory_(nullptr),
      external_decoder_(ext_dec),
      subtype_(Subtype::kNormal) {}

DecoderDatabase::DecoderInfo::DecoderInfo(DecoderInfo&&) noexcept = default;
DecoderDatabase::DecoderInfo::~DecoderInfo() = default;

AudioDecoder* DecoderDatabase::DecoderInfo::GetDecoder() const {
  if (subtype_ != Subtype::kNormal) return nullptr;
  if (external_decoder_) return external_decoder_;
  if (!decoder_ && factory_) decoder_ = factory_->MakeAudioDecoder(audio_format_, codec_pair_id_);
  return decoder_.get();
}

int DecoderDatabase::DecoderInfo::SampleRateHz() const {
  if (IsDtmf()) return audio_format_.clockrate_hz;
  const AudioDecoder* decoder = GetDecoder();
  if (decoder) return decoder->SampleRateHz();
  return cng_sample_rate_hz_.value_or(0);
}

bool DecoderDatabase::DecoderInfo::CanGetDecoder() const {
  if (subtype_ != Subtype::kNormal || external_decoder_ || decoder_) return true;
  return factory_ && factory_->IsSupportedDecoder(audio_format_);
}

DecoderDatabase::DecoderInfo::Subtype DecoderDatabase::DecoderInfo::SubtypeFromFormat(
    const AudioCodecFormat& format) {
  if (NameIs(format.name, "CN")) return Subtype::kComfortNoise;
  if (NameIs(format.name, "telephone-event")) return Subtype::kDtmf;
  if (NameIs(format.name, "red")) return Subtype::kRed;
  return Subtype::kNormal;
}

DecoderDatabase::DecoderDatabase(const rtc::scoped_refptr<AudioDecoderFactory>& decoder_factory,
                                 absl::optional<AudioCodecPairId> codec_pair_id)
    : decoder_factory_(decoder_factory), codec_pair_id_(codec_pair_id) {}

DecoderDatabase::~DecoderDatabase() = default;

bool DecoderDatabase::Empty() const { return decoders_.empty(); }

int DecoderDatabase::Size() const { return static_cast<int>(decoders_.size()); }

void DecoderDatabase::Reset() {
  decoders_.clear();
  active_decoder_type_ = -1;
  active_cng_decoder_type_ = -1;
}

std::vector<int> DecoderDatabase::SetCodecs(const std::map<int, AudioCodecFormat>& codecs) {
  std::vector<int> changed_payload_types;
  for (const auto& entry : decoders_) {
    const auto it = codecs.find(entry.first);
    if (it == codecs.end() || !it->second.Matches(entry.second.GetFormat())) {
      changed_payload_types.push_back(entry.first);
    }
  }
  for (int payload_type : changed_payload_types) Remove(static_cast<uint8_t>(payload_type));
  for (const auto& codec : codecs) {
    if (codec.first < 0 || codec.first > 127) continue;
    const uint8_t payload_type = static_cast<uint8_t>(codec.first);
    if (decoders_.count(payload_type) > 0) continue;
    decoders_.emplace(payload_type, DecoderInfo(codec.second, codec_pair_id_,
                                                decoder_factory_.get(), codec.second.name));
  }
  return changed_payload_types;
}

int DecoderDatabase::RegisterPayload(uint8_t rtp_payload_type, int codec_type,
                                     const std::string& name) {
  if (rtp_payload_type > 127) return kInvalidRtpPayloadType;
  if (codec_type == kDecoderArbitrary) return kCodecNotSupported;
  const absl::optional<AudioCodecFormat> format =
      ACMCodecDB::NetEqDecoderToAudioCodecFormat(codec_type);
  if (!format) return kCodecNotSupported;
  DecoderInfo info(*format, codec_pair_id_, decoder_factory_.get(), name);
  if (!info.CanGetDecoder()) return kCodecNotSupported;
  if (!decoders_.emplace(rtp_payload_type, std::move(info)).second) return kDecoderExists;
  return kOK;
}

int DecoderDatabase::RegisterPayload(int rtp_payload_type, const AudioCodecFormat& audio_format) {
  if (rtp_payload_type < 0 || rtp_payload_type > 127) return kInvalidRtpPayloadType;
  const bool inserted = decoders_
                            .emplace(static_cast<uint8_t>(rtp_payload_type),
                                     DecoderInfo(audio_format, codec_pair_id_,
                                                 decoder_factory_.get(), audio_format.name))
                            .second;
  return inserted ? kOK : kDecoderExists;
}

int DecoderDatabase::InsertExternal(uint8_t rtp_payload_type, int codec_type,
                                    const std::string& codec_name, AudioDecoder* decoder) {
  if (rtp_payload_type > 127) return kInvalidRtpPayloadType;
  if (!decoder) return kInvalidPointer;
  const absl::optional<AudioCodecFormat> format =
      ACMCodecDB::NetEqDecoderToAudioCodecFormat(codec_type);
  const AudioCodecFormat audio_format = format ? *format : AudioCodecFormat("arbitrary", 0, 0);
  const bool inserted =
      decoders_.emplace(rtp_payload_type, DecoderInfo(audio_format, decoder, codec_name)).second;
  return inserted ? kOK : kDecoderExists;
}

int DecoderDatabase::Remove(uint8_t rtp_payload_type) {
  if (decoders_.erase(rtp_payload_type) == 0) return kDecoderNotFound;
  if (active_decoder_type_ == rtp_payload_type) active_decoder_type_ = -1;
  if (active_cng_decoder_type_ == rtp_payload_type) active_cng_decoder_type_ = -1;
  return kOK;
}

void DecoderDatabase::RemoveAll() {
  decoders_.clear();
  active_decoder_type_ = -1;
  active_cng_decoder_type_ = -1;
}

const DecoderDatabase::DecoderInfo* DecoderDatabase::GetDecoderInfo(
    uint8_t rtp_payload_type) const {
  const auto it = decoders_.find(rtp_payload_type);
  return it == decoders_.end() ? nullptr : &it->second;
}

int DecoderDatabase::SetActiveDecoder(uint8_t rtp_payload_type, bool* new_decoder) {
  const DecoderInfo* info = GetDecoderInfo(rtp_payload_type);
  if (!info) return kDecoderNotFound;
  if (info->IsComfortNoise()) {
    // Comfort noise has its own decoder; it never becomes the speech one.
    RTC_LOG(LS_WARNING) << "SetActiveDecoder: comfort-noise payload type "
                        << static_cast<int>(rtp_payload_type);
    return kCodecNotSupported;
  }
  if (new_decoder) *new_decoder = false;
  if (active_decoder_type_ < 0) {
    if (new_decoder) *new_decoder = true;
  } else if (active_decoder_type_ != rtp_payload_type) {
    const DecoderInfo* old_info = GetDecoderInfo(static_cast<uint8_t>(active_decoder_type_));
    if (old_info) old_info->DropDecoder();
    if (new_decoder) *new_decoder = true;
  }
  active_decoder_type_ = rtp_payload_type;
  return kOK;
}

AudioDecoder* DecoderDatabase::GetActiveDecoder() const {
  if (active_decoder_type_ < 0) return nullptr;
  return GetDecoder(static_cast<uint8_t>(active_decoder_type_));
}

int DecoderDatabase::SetActiveCngDecoder(uint8_t rtp_payload_type) {
  if (!GetDecoderInfo(rtp_payload_type)) return kDecoderNotFound;
  if (active_cng_decoder_type_ >= 0 && active_cng_decoder_type_ != rtp_payload_type) {
    active_cng_decoder_.reset();
  }
  active_cng_decoder_type_ = rtp_payload_type;
  return kOK;
}

ComfortNoiseDecoder* DecoderDatabase::GetActiveCngDecoder() const {
  if (active_cng_decoder_type_ < 0) return nullptr;
  if (!active_cng_decoder_) active_cng_decoder_.reset(new ComfortNoiseDecoder);
  return active_cng_decoder_.get();
}

AudioDecoder* DecoderDatabase::GetDecoder(uint8_t rtp_payload_type) const {
  const DecoderInfo* info = GetDecoderInfo(rtp_payload_type);
  return info ? info->GetDecoder() : nullptr;
}

bool DecoderDatabase::IsComfortNoise(uint8_t rtp_payload_type) const {
  const DecoderInfo* info = GetDecoderInfo(rtp_payload_type);
  return info && info->IsComfortNoise();
}

bool DecoderDatabase::IsDtmf(uint8_t rtp_payload_type) const {
  const DecoderInfo* info = GetDecoderInfo(rtp_payload_type);
  return info && info->IsDtmf();
}

bool DecoderDatabase::IsRed(uint8_t rtp_payload_type) const {
  const DecoderInfo* info = GetDecoderInfo(rtp_payload_type);
  return info && info->IsRed();
}

int DecoderDatabase::CheckPayloadTypes(const PacketList& packet_list) const {
  for (const Packet& packet : packet_list) {
    if (!GetDecoderInfo(packet.payload_type)) {
      RTC_LOG(LS_WARNING) << "CheckPayloadTypes: unknown RTP payload type "
                          << static_cast<int>(packet.payload_type);
      return kDecoderNotFound;
    }
  }
  return kOK;
}

}  // namespace webrtc
