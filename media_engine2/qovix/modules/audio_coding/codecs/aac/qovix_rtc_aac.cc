#include "media_engine2/qovix/modules/audio_coding/codecs/aac/qovix_rtc_aac.h"

#include <fdk-aac/aacdecoder_lib.h>
#include <fdk-aac/aacenc_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace webrtc {

namespace {

constexpr int kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};

// The library's own bound of one access unit is 6144 bits per channel; an
// ADTS header and a program config element come on top.
constexpr size_t kEncodedRoomPerChannel = 6144 / 8;
constexpr size_t kEncodedRoomExtra = 64;
// One decoded frame at most: 2048 samples per channel (HE-AAC) of up to 8
// channels, before the output is cut to the channels asked for.
constexpr size_t kDecodeRoomSamples = 2048 * 8;

}  // namespace

struct QovixRtcFDKAACEncInst {
  HANDLE_AACENCODER encoder = nullptr;
  int bitrate = 0;
  int channels = 0;
  bool configured = false;
  int16_t input[kQovixAacEncoderInputSamples];
  std::vector<uint8_t> output;
};

struct QovixRtcFDKAACDecInst {
  HANDLE_AACDECODER decoder = nullptr;
  int16_t adts = 1;
  int output_channels = 2;
  int last_frame_size = 0;
  // Set by an initialisation: the next frame starts without the earlier
  // frames' history.
  bool clear_history = false;
  // The payload's copy: the library's fill call takes a non-const buffer.
  uint8_t payload[kQovixAacMaxPayloadBytes];
  std::vector<int16_t> decoded;
};

int AdtsFrequencyIndex(int sample_rate_hz) {
  for (int i = 0; i < static_cast<int>(sizeof(kSampleRates) / sizeof(kSampleRates[0])); ++i) {
    if (kSampleRates[i] == sample_rate_hz) return i;
  }
  return 5;
}

void WriteAdtsHeader(bool mpeg2, int frequency_index, int channels, size_t frame_length,
                     uint8_t* header) {
  const unsigned length = static_cast<unsigned>(frame_length) & 0x1FFF;
  const unsigned channel_config = static_cast<unsigned>(channels) & 7;
  header[0] = 0xFF;
  header[1] = mpeg2 ? 0xF9 : 0xF1;  // sync, identifier, layer 0, no CRC
  // Profile 1 (AAC-LC), frequency index, private bit 0, channels' high bit.
  header[2] = static_cast<uint8_t>(0x40 | ((frequency_index & 0xF) << 2) | (channel_config >> 2));
  header[3] = static_cast<uint8_t>(((channel_config & 3) << 6) | (length >> 11));
  header[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
  // Buffer fullness 0x7FF (variable rate), one raw data block.
  header[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
  header[6] = 0xFC;
}

int QovixRtcFDKAAC_CreateEncoder(QovixRtcFDKAACEncInst** inst, int bitrate) {
  if (inst == nullptr) return 1;
  HANDLE_AACENCODER encoder = nullptr;
  if (aacEncOpen(&encoder, 0, 0) != AACENC_OK) return 1;
  auto* state = new QovixRtcFDKAACEncInst();
  state->encoder = encoder;
  state->bitrate = bitrate;
  *inst = state;
  return 0;
}

int QovixRtcFDKAAC_EncoderInit(QovixRtcFDKAACEncInst* inst, int audio_object_type, int sample_rate,
                               int channels) {
  if (inst == nullptr) return -1;
  inst->configured = false;
  if (audio_object_type != AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC &&
      audio_object_type != AAC_ENC_AUDIO_OBJECT_TYPE_HEAAC) {
    return -1;
  }
  if (channels < 1 || channels > 2 || sample_rate <= 0) return -1;
  HANDLE_AACENCODER e = inst->encoder;
  const struct {
    AACENC_PARAM param;
    UINT value;
  } settings[] = {
      {AACENC_AOT, static_cast<UINT>(audio_object_type)},
      {AACENC_BITRATEMODE, 0},  // constant bitrate
      {AACENC_GRANULE_LENGTH, 1024},
      {AACENC_BITRATE, static_cast<UINT>(std::max(inst->bitrate, 0))},
      {AACENC_SAMPLERATE, static_cast<UINT>(sample_rate)},
      {AACENC_CHANNELMODE, static_cast<UINT>(channels == 1 ? MODE_1 : MODE_2)},
      // ADTS is the library's default; said so, as the stream needs it.
      {AACENC_TRANSMUX, TT_MP4_ADTS},
  };
  for (const auto& setting : settings) {
    if (aacEncoder_SetParam(e, setting.param, setting.value) != AACENC_OK) return -1;
  }
  // A call without buffers applies the settings, and refuses what the
  // library cannot encode.
  if (aacEncEncode(e, nullptr, nullptr, nullptr, nullptr) != AACENC_OK) return -1;
  AACENC_InfoStruct info;
  if (aacEncInfo(e, &info) != AACENC_OK) return -1;
  const size_t room = kEncodedRoomPerChannel * static_cast<size_t>(channels) + kEncodedRoomExtra;
  inst->output.assign(std::max<size_t>(room, info.maxOutBufBytes), 0);
  inst->channels = channels;
  inst->configured = true;
  return 0;
}

int QovixRtcFDKAAC_Encode(QovixRtcFDKAACEncInst* inst, const int16_t* samples, size_t count,
                          size_t capacity, uint8_t* encoded) {
  if (inst == nullptr || !inst->configured) return -1;
  if (count > kQovixAacEncoderInputSamples || (samples == nullptr && count != 0)) return -1;
  if (count != 0) std::memcpy(inst->input, samples, count * sizeof(int16_t));

  void* in_buffer = inst->input;
  INT in_id = IN_AUDIO_DATA;
  INT in_element = sizeof(int16_t);
  void* out_buffer = inst->output.data();
  INT out_id = OUT_BITSTREAM_DATA;
  INT out_size = static_cast<INT>(inst->output.size());
  INT out_element = 1;
  AACENC_BufDesc out_desc = {1, &out_buffer, &out_id, &out_size, &out_element};

  // The library takes what its input buffer has room for and completes at
  // most one frame per call: calls go on until every sample is taken.
  size_t taken = 0;
  size_t written = 0;
  do {
    in_buffer = inst->input + taken;
    INT in_size = static_cast<INT>((count - taken) * sizeof(int16_t));
    AACENC_BufDesc in_desc = {1, &in_buffer, &in_id, &in_size, &in_element};
    AACENC_InArgs in_args = {};
    in_args.numInSamples = static_cast<INT>(count - taken);
    AACENC_OutArgs out_args = {};
    if (aacEncEncode(inst->encoder, &in_desc, &out_desc, &in_args, &out_args) != AACENC_OK) {
      return -1;
    }
    const auto bytes = static_cast<size_t>(std::max<INT>(out_args.numOutBytes, 0));
    if (bytes > capacity - written) return -1;
    if (bytes != 0) std::memcpy(encoded + written, inst->output.data(), bytes);
    written += bytes;
    const auto used = static_cast<size_t>(std::max<INT>(out_args.numInSamples, 0));
    if (used == 0 && bytes == 0) break;
    taken += std::min(used, count - taken);
  } while (taken < count);
  return static_cast<int>(written);
}

int QovixRtcFDKAAC_FreeEncoder(QovixRtcFDKAACEncInst* inst) {
  if (inst == nullptr) return -1;
  aacEncClose(&inst->encoder);
  delete inst;
  return 0;
}

int QovixRtcFDKAAC_CreateDecoder(QovixRtcFDKAACDecInst** inst, int16_t adts) {
  if (inst == nullptr) return -1;
  HANDLE_AACDECODER decoder = aacDecoder_Open(adts != 0 ? TT_MP4_ADTS : TT_MP4_RAW, 1);
  if (decoder == nullptr) return -1;
  // No output limiter: it holds 15 ms of look-ahead back, and the output
  // saturates anyway.
  if (aacDecoder_SetParam(decoder, AAC_PCM_LIMITER_ENABLE, 0) != AAC_DEC_OK) {
    aacDecoder_Close(decoder);
    return -1;
  }
  auto* state = new QovixRtcFDKAACDecInst();
  state->decoder = decoder;
  state->adts = adts;
  state->decoded.resize(kDecodeRoomSamples);
  *inst = state;
  return 0;
}

int QovixRtcFDKAAC_DecoderInit(QovixRtcFDKAACDecInst* inst, int16_t channels) {
  if (inst == nullptr || channels < 1 || channels > 2) return -1;
  // The library doubles a mono stream for stereo output and downmixes
  // anything wider to stereo. Its own mono downmix sums the channels (a
  // full-scale stereo stream would clip), so mono output is the average of
  // its stereo output, made here.
  if (aacDecoder_SetParam(inst->decoder, AAC_PCM_MIN_OUTPUT_CHANNELS, channels) != AAC_DEC_OK ||
      aacDecoder_SetParam(inst->decoder, AAC_PCM_MAX_OUTPUT_CHANNELS, 2) != AAC_DEC_OK) {
    return -1;
  }
  inst->output_channels = channels;
  aacDecoder_SetParam(inst->decoder, AAC_TPDEC_CLEAR_BUFFER, 1);
  inst->clear_history = true;
  return 0;
}

int QovixRtcFDKAAC_DecoderInit2(QovixRtcFDKAACDecInst* inst, int16_t channels, int flag) {
  const int result = QovixRtcFDKAAC_DecoderInit(inst, channels);
  if (result != 0) return result;
  static_cast<void>(aacDecoder_SetParam(inst->decoder, static_cast<AACDEC_PARAM>(0x0700), flag));
  return 0;
}

int QovixRtcFDKAAC_DecoderConfigRaw(QovixRtcFDKAACDecInst* inst, const uint8_t* config,
                                    size_t length) {
  if (inst == nullptr || config == nullptr || length == 0 || length > 64) return -1;
  UCHAR copy[64];
  std::memcpy(copy, config, length);
  UCHAR* buffers[] = {copy};
  const UINT sizes[] = {static_cast<UINT>(length)};
  return aacDecoder_ConfigRaw(inst->decoder, buffers, sizes) == AAC_DEC_OK ? 0 : -1;
}

int QovixRtcFDKAAC_Decode(QovixRtcFDKAACDecInst* inst, const uint8_t* payload, size_t length,
                          int16_t* decoded, size_t capacity, int16_t* audio_type) {
  if (inst == nullptr) return -1;
  if (audio_type != nullptr) *audio_type = 0;
  UINT flags = 0;
  if (payload != nullptr) {
    if (length == 0 || length > kQovixAacMaxPayloadBytes) return -1;
    std::memcpy(inst->payload, payload, length);
    UCHAR* buffers[] = {inst->payload};
    const UINT sizes[] = {static_cast<UINT>(length)};
    UINT left = static_cast<UINT>(length);
    if (aacDecoder_Fill(inst->decoder, buffers, sizes, &left) != AAC_DEC_OK) return -1;
  } else {
    flags = AACDEC_CONCEAL;
  }
  if (inst->clear_history) {
    flags |= AACDEC_CLRHIST | AACDEC_INTR;
    inst->clear_history = false;
  }
  const AAC_DECODER_ERROR error = aacDecoder_DecodeFrame(
      inst->decoder, inst->decoded.data(), static_cast<INT>(inst->decoded.size()), flags);
  if (!IS_OUTPUT_VALID(error)) {
    // Nothing left of this payload for the next call.
    if (payload != nullptr) aacDecoder_SetParam(inst->decoder, AAC_TPDEC_CLEAR_BUFFER, 1);
    return -1;
  }
  const CStreamInfo* info = aacDecoder_GetStreamInfo(inst->decoder);
  if (info == nullptr || info->frameSize <= 0 || info->numChannels < inst->output_channels ||
      info->numChannels > 2) {
    return -1;
  }
  const auto frame = static_cast<size_t>(info->frameSize);
  const auto samples = frame * static_cast<size_t>(inst->output_channels);
  if (samples > capacity || frame * static_cast<size_t>(info->numChannels) > inst->decoded.size()) {
    return -1;
  }
  const int16_t* from = inst->decoded.data();
  if (info->numChannels == inst->output_channels) {
    std::memcpy(decoded, from, samples * sizeof(int16_t));
  } else {
    for (size_t i = 0; i < frame; ++i) {
      // Rounded half away from zero, as the sum is even or odd.
      const int sum = from[2 * i] + from[2 * i + 1];
      decoded[i] = static_cast<int16_t>(sum >= 0 ? (sum + 1) / 2 : (sum - 1) / 2);
    }
  }
  inst->last_frame_size = info->frameSize;
  return info->frameSize;
}

int QovixRtcFDKAAC_FreeDecoder(QovixRtcFDKAACDecInst* inst) {
  if (inst == nullptr) return -1;
  aacDecoder_Close(inst->decoder);
  delete inst;
  return 0;
}

}  // namespace webrtc
