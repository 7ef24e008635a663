#include "media_engine2/qovix/modules/audio_coding/neteq/comfort_noise.h"

#include <algorithm>
#include <vector>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

ComfortNoise::ComfortNoise(int fs_hz, DecoderDatabase* decoder_database, SyncBuffer* sync_buffer)
    : fs_hz_(fs_hz),
      overlap_length_(static_cast<size_t>(fs_hz / 1600)),
      decoder_database_(decoder_database),
      sync_buffer_(sync_buffer) {}

void ComfortNoise::Reset() { first_call_ = true; }

int ComfortNoise::UpdateParameters(const Packet& packet) {
  if (decoder_database_->SetActiveCngDecoder(packet.payload_type) != DecoderDatabase::kOK) {
    return kUnknownPayloadType;
  }
  ComfortNoiseDecoder* cng_decoder = decoder_database_->GetActiveCngDecoder();
  if (!cng_decoder || !cng_decoder->UpdateSid(rtc::ArrayView<const uint8_t>(
                          packet.payload.data(), packet.payload.size()))) {
    // An empty SID carries no level: the block is played as silence.
    return kInternalError;
  }
  return kOK;
}

int ComfortNoise::Generate(size_t requested_length, AudioMultiVector* output) {
  if (output->Channels() > 1) {
    RTC_LOG(LS_ERROR) << "No multi-channel support";
    return kMultiChannelNotSupported;
  }
  size_t number_of_samples = requested_length;
  bool new_period = false;
  if (first_call_) {
    number_of_samples += overlap_length_;
    new_period = true;
  }
  output->AssertSize(number_of_samples);

  ComfortNoiseDecoder* cng_decoder = decoder_database_->GetActiveCngDecoder();
  if (!cng_decoder) {
    RTC_LOG(LS_ERROR) << "Unknwown payload type";
    return kUnknownPayloadType;
  }
  std::vector<int16_t> temp(number_of_samples);
  if (!cng_decoder->Generate(temp, new_period)) {
    (*output)[0].OverwriteAt(std::vector<int16_t>(requested_length, 0).data(), requested_length, 0);
    RTC_LOG(LS_ERROR) << "ComfortNoiseDecoder::Genererate failed to generate comfort noise";
    return kInternalError;
  }
  (*output)[0].OverwriteAt(temp.data(), number_of_samples, 0);

  if (first_call_) {
    int16_t mute_factor;
    int16_t mute_step;
    int16_t unmute_factor;
    int16_t unmute_step;
    switch (fs_hz_) {
      case 8000:
        mute_factor = 27307, mute_step = -5461, unmute_factor = 5461, unmute_step = 5461;
        break;
      case 16000:
        mute_factor = 29789, mute_step = -2979, unmute_factor = 2979, unmute_step = 2979;
        break;
      case 32000:
        mute_factor = 31208, mute_step = -1560, unmute_factor = 1560, unmute_step = 1560;
        break;
      default:
        mute_factor = 31711, mute_step = -1057, unmute_factor = 1057, unmute_step = 1057;
        break;
    }
    AudioVector& played = (*sync_buffer_)[0];
    const size_t overlap = std::min(overlap_length_, played.Size());
    const size_t start = played.Size() - overlap;
    for (size_t i = 0; i < overlap; ++i) {
      played[start + i] = static_cast<int16_t>(
          (played[start + i] * mute_factor + (*output)[0][i] * unmute_factor + 16384) >> 15);
      mute_factor = static_cast<int16_t>(mute_factor + mute_step);
      unmute_factor = static_cast<int16_t>(unmute_factor + unmute_step);
    }
    output->PopFront(overlap_length_);
  }
  first_call_ = false;
  return kOK;
}

}  // namespace webrtc
