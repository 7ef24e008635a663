#include "media_engine2/qovix/modules/audio_coding/codecs/opus/qovix_rtc_opus.h"

#include <opus.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace webrtc {

struct QovixRtcOpusEncInst {
  OpusEncoder* encoder = nullptr;
  int in_dtx_mode = 0;
};

struct QovixRtcOpusDecInst {
  OpusDecoder* decoder = nullptr;
  int prev_decoded_samples = 960;
  size_t channels = 0;
  int in_dtx_mode = 0;
  int32_t sample_rate = 48000;
};

namespace {

constexpr int kMinPacketSamples = 120;
constexpr int kMinFecSamples = 480;
constexpr int kAudioTypeSpeech = 0;
constexpr int kAudioTypeComfortNoise = 2;

// libopus takes int lengths; the handle refuses what its callers' 16-bit
// length fields could not carry.
bool LengthFits(size_t length) {
  return length <= static_cast<size_t>(std::numeric_limits<int16_t>::max());
}

// Samples per channel that fit `max_samples` over all channels, at most
// 5760.
int PerChannelRoom(const QovixRtcOpusDecInst* inst, size_t max_samples) {
  return static_cast<int>(
      std::min<size_t>(max_samples / inst->channels, kQovixOpusMaxDecodeSamples));
}

int16_t AudioTypeOf(QovixRtcOpusDecInst* inst, size_t encoded_bytes) {
  if (encoded_bytes == 1) {
    inst->in_dtx_mode = 1;  // a table-of-contents-only packet starts DTX
    return kAudioTypeComfortNoise;
  }
  if (encoded_bytes == 0) return inst->in_dtx_mode ? kAudioTypeComfortNoise : kAudioTypeSpeech;
  inst->in_dtx_mode = 0;
  return kAudioTypeSpeech;
}

int DecodeNative(QovixRtcOpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                 int frame_size, int16_t* decoded, int16_t* audio_type, int decode_fec) {
  // The codec requires an output buffer even when it would write nothing.
  if (decoded == nullptr || frame_size <= 0) return -1;
  const int res =
      opus_decode(inst->decoder, encoded_bytes == 0 ? nullptr : encoded,
                  static_cast<opus_int32>(encoded_bytes), decoded, frame_size, decode_fec);
  if (res <= 0) return -1;
  *audio_type = AudioTypeOf(inst, encoded_bytes);
  return res;
}

}  // namespace

int16_t QovixRtcOpus_EncoderCreate(QovixRtcOpusEncInst** inst, int32_t sample_rate, size_t channels,
                                   int32_t application) {
  if (inst == nullptr || channels == 0 || channels > 2) return -1;
  int opus_application;
  switch (application) {
    case 0:
      opus_application = OPUS_APPLICATION_VOIP;
      break;
    case 1:
      opus_application = OPUS_APPLICATION_AUDIO;
      break;
    default:
      return -1;
  }
  auto* state = static_cast<QovixRtcOpusEncInst*>(calloc(1, sizeof(QovixRtcOpusEncInst)));
  if (state == nullptr) return -1;
  int error = OPUS_OK;
  state->encoder =
      opus_encoder_create(sample_rate, static_cast<int>(channels), opus_application, &error);
  if (error != OPUS_OK || state->encoder == nullptr) {
    if (state->encoder != nullptr) opus_encoder_destroy(state->encoder);
    free(state);
    return -1;
  }
  *inst = state;
  return 0;
}

int16_t QovixRtcOpus_EncoderFree(QovixRtcOpusEncInst* inst) {
  if (inst == nullptr) return -1;
  opus_encoder_destroy(inst->encoder);
  free(inst);
  return 0;
}

int QovixRtcOpus_Encode(QovixRtcOpusEncInst* inst, const int16_t* audio_in, size_t samples,
                        size_t capacity, uint8_t* encoded) {
  if (inst == nullptr) return -1;
  if (samples > static_cast<size_t>(kQovixOpusMaxEncodeSamples)) return -1;
  const opus_int32 room = static_cast<opus_int32>(
      std::min<size_t>(capacity, static_cast<size_t>(std::numeric_limits<int16_t>::max())));
  const int res = opus_encode(inst->encoder, audio_in, static_cast<int>(samples), encoded, room);
  if (res == 1) {
    // Only the table-of-contents byte: the encoder is in DTX. The first such
    // packet is sent so that the receiver learns about it.
    if (inst->in_dtx_mode) return 0;
    inst->in_dtx_mode = 1;
    return 1;
  }
  if (res < 2) return -1;
  inst->in_dtx_mode = 0;
  return res;
}

#define QOVIX_OPUS_ENCODER_CTL(inst, request) \
  ((inst) == nullptr ? -1 : static_cast<int16_t>(opus_encoder_ctl((inst)->encoder, request)))

int16_t QovixRtcOpus_SetBitRate(QovixRtcOpusEncInst* inst, int32_t rate) {
  return QOVIX_OPUS_ENCODER_CTL(inst, OPUS_SET_BITRATE(rate));
}

int16_t QovixRtcOpus_SetPacketLossRate(QovixRtcOpusEncInst* inst, int32_t loss_rate) {
  return QOVIX_OPUS_ENCODER_CTL(inst, OPUS_SET_PACKET_LOSS_PERC(loss_rate));
}

int16_t QovixRtcOpus_SetMaxPlaybackRate(QovixRtcOpusEncInst* inst, int32_t frequency_hz) {
  opus_int32 bandwidth;
  if (frequency_hz <= 8000) {
    bandwidth = OPUS_BANDWIDTH_NARROWBAND;
  } else if (frequency_hz <= 12000) {
    bandwidth = OPUS_BANDWIDTH_MEDIUMBAND;
  } else if (frequency_hz <= 16000) {
    bandwidth = OPUS_BANDWIDTH_WIDEBAND;
  } else if (frequency_hz <= 24000) {
    bandwidth = OPUS_BANDWIDTH_SUPERWIDEBAND;
  } else {
    bandwidth = OPUS_BANDWIDTH_FULLBAND;
  }
  return QOVIX_OPUS_ENCODER_CTL(inst, OPUS_SET_MAX_BANDWIDTH(bandwidth));
}

int16_t QovixRtcOpus_EnableFec(QovixRtcOpusEncInst* inst) {
  return QOVIX_OPUS_ENCODER_CTL(inst, OPUS_SET_INBAND_FEC(1));
}

int16_t QovixRtcOpus_DisableFec(QovixRtcOpusEncInst* inst) {
  return QOVIX_OPUS_ENCODER_CTL(inst, OPUS_SET_INBAND_FEC(0));
}

int16_t QovixRtcOpus_EnableDtx(QovixRtcOpusEncInst* inst) {
  const int16_t result = QOVIX_OPUS_ENCODER_CTL(inst, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  if (result != 0) return result;
  return QOVIX_OPUS_ENCODER_CTL(inst, OPUS_SET_DTX(1));
}

int16_t QovixRtcOpus_DisableDtx(QovixRtcOpusEncInst* inst) {
  const int16_t result = QOVIX_OPUS_ENCODER_CTL(inst, OPUS_SET_SIGNAL(OPUS_AUTO));
  if (result != 0) return result;
  return QOVIX_OPUS_ENCODER_CTL(inst, OPUS_SET_DTX(0));
}

int16_t QovixRtcOpus_SetComplexity(QovixRtcOpusEncInst* inst, int32_t complexity) {
  return QOVIX_OPUS_ENCODER_CTL(inst, OPUS_SET_COMPLEXITY(complexity));
}

int16_t QovixRtcOpus_SetSignalType(QovixRtcOpusEncInst* inst, int32_t signal_type) {
  return QOVIX_OPUS_ENCODER_CTL(inst, OPUS_SET_SIGNAL(signal_type));
}

#undef QOVIX_OPUS_ENCODER_CTL

int16_t QovixRtcOpus_DecoderCreate(QovixRtcOpusDecInst** inst, int32_t sample_rate,
                                   size_t channels) {
  if (inst == nullptr || channels == 0 || channels > 2) return -1;
  auto* state = static_cast<QovixRtcOpusDecInst*>(calloc(1, sizeof(QovixRtcOpusDecInst)));
  if (state == nullptr) return -1;
  int error = OPUS_OK;
  state->decoder = opus_decoder_create(sample_rate, static_cast<int>(channels), &error);
  if (error != OPUS_OK || state->decoder == nullptr) {
    if (state->decoder != nullptr) opus_decoder_destroy(state->decoder);
    free(state);
    return -1;
  }
  state->channels = channels;
  state->sample_rate = sample_rate;
  state->prev_decoded_samples = 960;
  state->in_dtx_mode = 0;
  *inst = state;
  return 0;
}

int16_t QovixRtcOpus_DecoderFree(QovixRtcOpusDecInst* inst) {
  if (inst == nullptr) return -1;
  opus_decoder_destroy(inst->decoder);
  free(inst);
  return 0;
}

size_t QovixRtcOpus_DecoderChannels(const QovixRtcOpusDecInst* inst) {
  return inst == nullptr ? 0 : inst->channels;
}

int16_t QovixRtcOpus_DecoderInit(QovixRtcOpusDecInst* inst) {
  if (inst == nullptr) return -1;
  if (opus_decoder_ctl(inst->decoder, OPUS_RESET_STATE) != OPUS_OK) return -1;
  inst->in_dtx_mode = 0;
  return 0;
}

int QovixRtcOpus_DecodePlc(QovixRtcOpusDecInst* inst, int16_t* decoded, size_t max_samples,
                           int number_of_lost_frames) {
  if (inst == nullptr || number_of_lost_frames < 0) return -1;
  const int64_t wanted = static_cast<int64_t>(number_of_lost_frames) * inst->prev_decoded_samples;
  const int plc_samples = static_cast<int>(std::min<int64_t>(wanted, kQovixOpusMaxDecodeSamples));
  if (plc_samples > PerChannelRoom(inst, max_samples)) return -1;
  int16_t audio_type = kAudioTypeSpeech;  // discarded: concealment keeps the DTX state
  return DecodeNative(inst, nullptr, 0, plc_samples, decoded, &audio_type, 0);
}

int QovixRtcOpus_Decode(QovixRtcOpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                        int16_t* decoded, size_t max_samples, int16_t* audio_type) {
  if (inst == nullptr) return -1;
  if (!LengthFits(encoded_bytes)) return -1;
  if (encoded_bytes == 0) {
    *audio_type = AudioTypeOf(inst, 0);
    return QovixRtcOpus_DecodePlc(inst, decoded, max_samples, 1);
  }
  const int decoded_samples = DecodeNative(
      inst, encoded, encoded_bytes, PerChannelRoom(inst, max_samples), decoded, audio_type, 0);
  if (decoded_samples < 0) return -1;
  inst->prev_decoded_samples = decoded_samples;
  return decoded_samples;
}

int QovixRtcOpus_DecodeFec(QovixRtcOpusDecInst* inst, const uint8_t* encoded, size_t encoded_bytes,
                           int16_t* decoded, size_t max_samples, int16_t* audio_type) {
  if (inst == nullptr) return -1;
  if (QovixRtcOpus_PacketHasFec(encoded, encoded_bytes) != 1) return 0;
  // The FEC copy replaces exactly one lost frame, counted at the decoder's rate.
  const int fec_samples = opus_packet_get_samples_per_frame(encoded, inst->sample_rate);
  if (fec_samples > PerChannelRoom(inst, max_samples)) return -1;
  return DecodeNative(inst, encoded, encoded_bytes, fec_samples, decoded, audio_type, 1);
}

int QovixRtcOpus_PacketHasFec(const uint8_t* payload, size_t payload_length_bytes) {
  if (payload == nullptr || payload_length_bytes == 0 || !LengthFits(payload_length_bytes)) {
    return 0;
  }
  if (payload[0] & 0x80) return 0;  // CELT-only: no LBRR data

  const int frame_ms = std::max(opus_packet_get_samples_per_frame(payload, 48000) / 48, 10);
  int silk_frames;
  switch (frame_ms) {
    case 10:
    case 20:
      silk_frames = 1;
      break;
    case 40:
      silk_frames = 2;
      break;
    case 60:
      silk_frames = 3;
      break;
    default:
      return 0;
  }

  const unsigned char* frame_data[48];
  opus_int16 frame_sizes[48];
  if (opus_packet_parse(payload, static_cast<opus_int32>(payload_length_bytes), nullptr, frame_data,
                        frame_sizes, nullptr) < 0) {
    return 0;
  }
  if (frame_sizes[0] <= 1) return 0;

  const int channels = opus_packet_get_nb_channels(payload);
  for (int n = 0; n < channels; ++n) {
    // The LBRR flag of channel n follows its voice-activity flags.
    if (frame_data[0][0] & (0x80 >> ((n + 1) * (silk_frames + 1) - 1))) return 1;
  }
  return 0;
}

int QovixRtcOpus_DurationEst(const QovixRtcOpusDecInst*, const uint8_t* payload,
                             size_t payload_length_bytes) {
  if (payload == nullptr || payload_length_bytes == 0 || !LengthFits(payload_length_bytes)) {
    return 0;
  }
  const int frames =
      opus_packet_get_nb_frames(payload, static_cast<opus_int32>(payload_length_bytes));
  if (frames < 0) return 0;
  const int samples = frames * opus_packet_get_samples_per_frame(payload, 48000);
  if (samples < kMinPacketSamples || samples > kQovixOpusMaxDecodeSamples) return 0;
  return samples;
}

int QovixRtcOpus_FecDurationEst(const uint8_t* payload, size_t payload_length_bytes) {
  if (QovixRtcOpus_PacketHasFec(payload, payload_length_bytes) != 1) return 0;
  const int samples = opus_packet_get_samples_per_frame(payload, 48000);
  if (samples < kMinFecSamples || samples > kQovixOpusMaxDecodeSamples) return 0;
  return samples;
}

}  // namespace webrtc
