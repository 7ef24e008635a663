#include "media_engine2/qovix/modules/audio_coding/codecs/aac/qovix_rtc_aac.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "media_engine2/qovix/modules/audio_coding/codecs/aac/aac_pcm.h"

namespace webrtc {

namespace {

constexpr int kFrameSamples = 1024;  // per channel, AAC-LC
constexpr int kSampleRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};

// Channel `channel` of a decoded frame as floats in [-1, 1]: the frame's own
// plane when it is planar float, else converted into `scratch`.
const float* ChannelAsFloat(const AVFrame* frame, int channel, float* scratch) {
  const int channels = frame->ch_layout.nb_channels;
  const int count = frame->nb_samples;
  float* out = scratch;
  switch (frame->format) {
    case AV_SAMPLE_FMT_FLTP:
      return reinterpret_cast<const float*>(frame->extended_data[channel]);
    case AV_SAMPLE_FMT_FLT: {
      const float* data = reinterpret_cast<const float*>(frame->extended_data[0]);
      for (int i = 0; i < count; ++i) out[i] = data[i * channels + channel];
      break;
    }
    case AV_SAMPLE_FMT_S16P: {
      const int16_t* plane = reinterpret_cast<const int16_t*>(frame->extended_data[channel]);
      for (int i = 0; i < count; ++i) out[i] = plane[i] / 32768.0f;
      break;
    }
    case AV_SAMPLE_FMT_S16: {
      const int16_t* data = reinterpret_cast<const int16_t*>(frame->extended_data[0]);
      for (int i = 0; i < count; ++i) out[i] = data[i * channels + channel] / 32768.0f;
      break;
    }
    case AV_SAMPLE_FMT_S32P: {
      const int32_t* plane = reinterpret_cast<const int32_t*>(frame->extended_data[channel]);
      for (int i = 0; i < count; ++i) out[i] = static_cast<float>(plane[i] / 2147483648.0);
      break;
    }
    default:
      std::fill(out, out + count, 0.0f);
  }
  return out;
}

// Room for the largest payload and the zeroed padding libavcodec's readers
// may touch past it.
AVBufferRef* NewPayloadBuffer() {
  return av_buffer_alloc(kQovixAacMaxPayloadBytes + AV_INPUT_BUFFER_PADDING_SIZE);
}

bool KnownFormat(int format) {
  return format == AV_SAMPLE_FMT_FLTP || format == AV_SAMPLE_FMT_FLT ||
         format == AV_SAMPLE_FMT_S16P || format == AV_SAMPLE_FMT_S16 ||
         format == AV_SAMPLE_FMT_S32P;
}

}  // namespace

struct QovixRtcFDKAACEncInst {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int bitrate = 0;
  int channels = 0;
  int frequency_index = 0;
  int16_t input[kQovixAacEncoderInputSamples];
  size_t input_count = 0;
};

struct QovixRtcFDKAACDecInst {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // The payload's copy, kept between frames: libavcodec takes its own
  // reference to it for each packet and lets go once the frame is decoded.
  AVBufferRef* payload = nullptr;
  // The decoded frame's planes, kept between frames in one buffer (see
  // GetFrameBuffer); null until the first frame.
  AVBufferRef* planes = nullptr;
  int16_t adts = 1;
  int output_channels = 2;
  int last_frame_size = 0;
  // Room for channels converted to float, and for the mono mix.
  std::vector<float> left;
  std::vector<float> right;
  std::vector<float> mix;
};

namespace {

// The decoder's frame allocator: all planes of a float frame in one buffer
// the handle keeps, reused whenever nothing else holds it (the handle lets
// go of each frame before the next is decoded), instead of a pool buffer
// per plane and their references each frame. Other formats, many channels
// and a buffer still held go to libavcodec's own allocator. libavcodec
// calls it on the thread decoding (the AAC decoder has no frame threads).
int GetFrameBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  auto* inst = static_cast<QovixRtcFDKAACDecInst*>(context->opaque);
  const int channels = frame->ch_layout.nb_channels;
  if (inst == nullptr || frame->format != AV_SAMPLE_FMT_FLTP || channels < 1 ||
      channels > AV_NUM_DATA_POINTERS || frame->nb_samples <= 0) {
    return avcodec_default_get_buffer2(context, frame, flags);
  }
  int linesize = 0;
  const int size =
      av_samples_get_buffer_size(&linesize, channels, frame->nb_samples, AV_SAMPLE_FMT_FLTP, 0);
  if (size < 0) return size;
  if (inst->planes == nullptr || static_cast<int>(inst->planes->size) < size ||
      !av_buffer_is_writable(inst->planes)) {
    av_buffer_unref(&inst->planes);
    inst->planes = av_buffer_alloc(static_cast<size_t>(size));
    if (inst->planes == nullptr) return AVERROR(ENOMEM);
  }
  frame->buf[0] = av_buffer_ref(inst->planes);
  if (frame->buf[0] == nullptr) return AVERROR(ENOMEM);
  const int filled = av_samples_fill_arrays(frame->data, &linesize, inst->planes->data, channels,
                                            frame->nb_samples, AV_SAMPLE_FMT_FLTP, 0);
  if (filled < 0) {
    av_buffer_unref(&frame->buf[0]);
    return filled;
  }
  frame->linesize[0] = linesize;
  frame->extended_data = frame->data;
  return 0;
}

}  // namespace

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
  if (avcodec_find_encoder(AV_CODEC_ID_AAC) == nullptr) return 1;
  auto* state = new QovixRtcFDKAACEncInst();
  state->bitrate = bitrate;
  *inst = state;
  return 0;
}

int QovixRtcFDKAAC_EncoderInit(QovixRtcFDKAACEncInst* inst, int audio_object_type, int sample_rate,
                               int channels) {
  if (inst == nullptr) return -1;
  // libavcodec accepts HE-AAC but cannot produce a decodable stream of it.
  if (audio_object_type != AAC_ENC_AUDIO_OBJECT_TYPE_AAC_LC) return -1;
  if (channels < 1 || channels > 2 || sample_rate <= 0) return -1;
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return -1;
  avcodec_free_context(&inst->context);
  av_frame_free(&inst->frame);
  av_packet_free(&inst->packet);
  inst->input_count = 0;

  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (context == nullptr) return -1;
  context->bit_rate = inst->bitrate;
  context->sample_rate = sample_rate;
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context->profile = FF_PROFILE_AAC_LOW;
  av_channel_layout_default(&context->ch_layout, channels);
  if (avcodec_open2(context, codec, nullptr) < 0 || context->frame_size != kFrameSamples) {
    avcodec_free_context(&context);
    return -1;
  }
  inst->frame = av_frame_alloc();
  inst->packet = av_packet_alloc();
  if (inst->frame == nullptr || inst->packet == nullptr) {
    avcodec_free_context(&context);
    return -1;
  }
  inst->frame->nb_samples = kFrameSamples;
  inst->frame->format = AV_SAMPLE_FMT_FLTP;
  inst->frame->sample_rate = sample_rate;
  if (av_channel_layout_copy(&inst->frame->ch_layout, &context->ch_layout) < 0 ||
      av_frame_get_buffer(inst->frame, 0) < 0) {
    avcodec_free_context(&context);
    return -1;
  }
  inst->context = context;
  inst->channels = channels;
  inst->frequency_index = AdtsFrequencyIndex(sample_rate);
  return 0;
}

int QovixRtcFDKAAC_Encode(QovixRtcFDKAACEncInst* inst, const int16_t* samples, size_t count,
                          size_t capacity, uint8_t* encoded) {
  if (inst == nullptr || inst->context == nullptr) return -1;
  if (count > kQovixAacEncoderInputSamples - inst->input_count) return -1;
  std::memcpy(inst->input + inst->input_count, samples, count * sizeof(int16_t));
  inst->input_count += count;

  const size_t frame_samples = static_cast<size_t>(kFrameSamples) * inst->channels;
  size_t written = 0;
  while (inst->input_count >= frame_samples) {
    if (av_frame_make_writable(inst->frame) < 0) return -1;
    for (int channel = 0; channel < inst->channels; ++channel) {
      float* plane = reinterpret_cast<float*>(inst->frame->extended_data[channel]);
      for (int i = 0; i < kFrameSamples; ++i) {
        plane[i] = inst->input[i * inst->channels + channel] / 32768.0f;
      }
    }
    std::memmove(inst->input, inst->input + frame_samples,
                 (inst->input_count - frame_samples) * sizeof(int16_t));
    inst->input_count -= frame_samples;
    if (avcodec_send_frame(inst->context, inst->frame) < 0) return -1;

    while (true) {
      const int result = avcodec_receive_packet(inst->context, inst->packet);
      if (result == AVERROR(EAGAIN)) break;
      if (result < 0) return -1;
      const size_t frame_length = kAdtsHeaderBytes + static_cast<size_t>(inst->packet->size);
      if (frame_length > kQovixAacMaxPayloadBytes || written + frame_length > capacity) {
        av_packet_unref(inst->packet);
        return -1;
      }
      WriteAdtsHeader(false, inst->frequency_index, inst->channels, frame_length,
                      encoded + written);
      std::memcpy(encoded + written + kAdtsHeaderBytes, inst->packet->data,
                  static_cast<size_t>(inst->packet->size));
      written += frame_length;
      av_packet_unref(inst->packet);
    }
  }
  return static_cast<int>(written);
}

int QovixRtcFDKAAC_FreeEncoder(QovixRtcFDKAACEncInst* inst) {
  if (inst == nullptr) return -1;
  avcodec_free_context(&inst->context);
  av_frame_free(&inst->frame);
  av_packet_free(&inst->packet);
  delete inst;
  return 0;
}

int QovixRtcFDKAAC_CreateDecoder(QovixRtcFDKAACDecInst** inst, int16_t adts) {
  if (inst == nullptr) return -1;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
  if (codec == nullptr) return -1;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (context == nullptr) return -1;
  auto* state = new QovixRtcFDKAACDecInst();
  context->opaque = state;
  context->get_buffer2 = GetFrameBuffer;
  // No frame threads (the allocator is not made for them; AAC has none).
  context->thread_type = 0;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    delete state;
    return -1;
  }
  state->context = context;
  state->frame = av_frame_alloc();
  state->packet = av_packet_alloc();
  state->payload = NewPayloadBuffer();
  state->adts = adts;
  if (state->frame == nullptr || state->packet == nullptr || state->payload == nullptr) {
    QovixRtcFDKAAC_FreeDecoder(state);
    return -1;
  }
  *inst = state;
  return 0;
}

int QovixRtcFDKAAC_DecoderInit(QovixRtcFDKAACDecInst* inst, int16_t channels) {
  if (inst == nullptr || channels < 1 || channels > 2) return -1;
  avcodec_flush_buffers(inst->context);
  inst->output_channels = channels;
  return 0;
}

int QovixRtcFDKAAC_DecoderInit2(QovixRtcFDKAACDecInst* inst, int16_t channels, int) {
  return QovixRtcFDKAAC_DecoderInit(inst, channels);
}

int QovixRtcFDKAAC_Decode(QovixRtcFDKAACDecInst* inst, const uint8_t* payload, size_t length,
                          int16_t* decoded, size_t capacity, int16_t* audio_type) {
  if (inst == nullptr) return -1;
  if (audio_type != nullptr) *audio_type = 0;
  const size_t out_channels = static_cast<size_t>(inst->output_channels);
  if (payload == nullptr) {
    // Concealment: silence of the last frame's length.
    const size_t samples = static_cast<size_t>(inst->last_frame_size) * out_channels;
    if (samples > capacity) return -1;
    std::fill(decoded, decoded + samples, 0);
    return inst->last_frame_size;
  }
  if (length == 0 || length > kQovixAacMaxPayloadBytes) return -1;
  if (inst->payload == nullptr || !av_buffer_is_writable(inst->payload)) {
    // libavcodec still holds the last payload (or the last allocation
    // failed): a new buffer, libavcodec's reference keeps the old one.
    av_buffer_unref(&inst->payload);
    inst->payload = NewPayloadBuffer();
    if (inst->payload == nullptr) return -1;
  }
  std::memcpy(inst->payload->data, payload, length);
  std::memset(inst->payload->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  // The packet borrows our reference for the call: libavcodec refers to
  // the buffer by a reference of its own.
  AVPacket* packet = inst->packet;
  packet->buf = inst->payload;
  packet->data = inst->payload->data;
  packet->size = static_cast<int>(length);
  const int sent = avcodec_send_packet(inst->context, packet);
  packet->buf = nullptr;
  av_packet_unref(packet);
  if (sent < 0) return -1;
  if (avcodec_receive_frame(inst->context, inst->frame) < 0) return -1;

  const AVFrame* frame = inst->frame;
  const int stream_channels = frame->ch_layout.nb_channels;
  const int frame_size = frame->nb_samples;
  int result = -1;
  if (stream_channels >= 1 && KnownFormat(frame->format) &&
      static_cast<size_t>(frame_size) * out_channels <= capacity) {
    const size_t count = static_cast<size_t>(frame_size);
    inst->left.resize(count);
    inst->right.resize(count);
    const float* left = ChannelAsFloat(frame, 0, inst->left.data());
    if (out_channels == 1 && stream_channels == 1) {
      AacFloatToS16(left, 1.0f, count, decoded);
    } else if (out_channels == 1) {
      // The average of every channel.
      inst->mix.resize(count);
      float* mix = inst->mix.data();
      std::copy(left, left + count, mix);
      for (int channel = 1; channel < stream_channels; ++channel) {
        const float* other = ChannelAsFloat(frame, channel, inst->right.data());
        for (size_t i = 0; i < count; ++i) mix[i] += other[i];
      }
      AacFloatToS16(mix, 1.0f / static_cast<float>(stream_channels), count, decoded);
    } else {
      const float* right = ChannelAsFloat(frame, stream_channels > 1 ? 1 : 0, inst->right.data());
      AacFloatToS16Interleaved(left, right, count, decoded);
    }
    inst->last_frame_size = frame_size;
    result = frame_size;
  }
  av_frame_unref(inst->frame);
  return result;
}

int QovixRtcFDKAAC_FreeDecoder(QovixRtcFDKAACDecInst* inst) {
  if (inst == nullptr) return -1;
  avcodec_free_context(&inst->context);
  av_frame_free(&inst->frame);
  av_packet_free(&inst->packet);
  av_buffer_unref(&inst->payload);
  av_buffer_unref(&inst->planes);
  delete inst;
  return 0;
}

}  // namespace webrtc
