#include "testing/mediacodec/stand_in_codec_natives.h"

#include <wels/codec_api.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "libyuv/convert.h"
#include "libyuv/convert_from.h"
#include "libyuv/planar_functions.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace qovix {
namespace testing {

namespace {

constexpr int kPlanar = 19;

}  // namespace

bool readStandInPicture(JNIEnv* env, jobject input, int color_format, int width, int height,
                        std::vector<uint8_t>* i420) {
  const int cw = (width + 1) / 2;
  const int ch = (height + 1) / 2;
  const auto* src = static_cast<const uint8_t*>(env->GetDirectBufferAddress(input));
  const jlong needed = static_cast<jlong>(width) * height + 2 * static_cast<jlong>(cw) * ch;
  if (src == nullptr || env->GetDirectBufferCapacity(input) < needed) return false;
  i420->resize(static_cast<size_t>(needed));
  uint8_t* y = i420->data();
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  if (color_format == kPlanar) {
    memcpy(y, src, static_cast<size_t>(needed));
  } else {
    libyuv::NV12ToI420(src, width, src + static_cast<size_t>(width) * height, width, y, width, u,
                       cw, v, cw, width, height);
  }
  return true;
}

namespace {

struct Encoder {
  ISVCEncoder* encoder = nullptr;
  int width = 0;
  int height = 0;
  bool last_key = false;
  std::vector<uint8_t> i420;
};

struct Decoder {
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  bool has_picture = false;
};

jlong standInCreateEncoder(JNIEnv*, jclass, jint width, jint height, jint kbps, jint fps) {
  auto* e = new Encoder();
  if (WelsCreateSVCEncoder(&e->encoder) != 0 || e->encoder == nullptr) {
    delete e;
    return 0;
  }
  SEncParamExt param;
  e->encoder->GetDefaultParams(&param);
  param.iUsageType = CAMERA_VIDEO_REAL_TIME;
  param.iPicWidth = width;
  param.iPicHeight = height;
  param.iTargetBitrate = kbps * 1000;
  param.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  param.iRCMode = RC_BITRATE_MODE;
  param.fMaxFrameRate = static_cast<float>(fps);
  param.bEnableFrameSkip = false;
  param.uiIntraPeriod = 0;  // key frames only when asked (or on the first frame)
  // As MediaCodec: one SPS and one PPS id for the whole stream.
  param.eSpsPpsIdStrategy = CONSTANT_ID;
  param.iSpatialLayerNum = 1;
  param.iTemporalLayerNum = 1;
  param.iMultipleThreadIdc = 1;
  param.sSpatialLayers[0].iVideoWidth = width;
  param.sSpatialLayers[0].iVideoHeight = height;
  param.sSpatialLayers[0].fFrameRate = static_cast<float>(fps);
  param.sSpatialLayers[0].iSpatialBitrate = kbps * 1000;
  param.sSpatialLayers[0].iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  param.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  if (e->encoder->InitializeExt(&param) != 0) {
    WelsDestroySVCEncoder(e->encoder);
    delete e;
    return 0;
  }
  int format = videoFormatI420;
  e->encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  e->width = width;
  e->height = height;
  return reinterpret_cast<jlong>(e);
}

// Encodes the picture at the start of `input` into `output`; the number of
// bytes written, 0 for a skipped frame, -1 when the buffers are too small.
jint standInEncode(JNIEnv* env, jclass, jlong handle, jobject input, jint color_format,
                   jboolean key, jlong timestamp_ms, jobject output) {
  auto* e = reinterpret_cast<Encoder*>(handle);
  const int w = e->width;
  const int h = e->height;
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  if (!readStandInPicture(env, input, color_format, w, h, &e->i420)) return -1;
  uint8_t* y = e->i420.data();
  uint8_t* u = y + static_cast<size_t>(w) * h;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  SSourcePicture picture;
  memset(&picture, 0, sizeof(picture));
  picture.iPicWidth = w;
  picture.iPicHeight = h;
  picture.iColorFormat = videoFormatI420;
  picture.iStride[0] = w;
  picture.iStride[1] = cw;
  picture.iStride[2] = cw;
  picture.pData[0] = y;
  picture.pData[1] = u;
  picture.pData[2] = v;
  picture.uiTimeStamp = timestamp_ms;
  if (key) e->encoder->ForceIntraFrame(true);
  SFrameBSInfo info;
  memset(&info, 0, sizeof(info));
  if (e->encoder->EncodeFrame(&picture, &info) != cmResultSuccess) return -1;
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return 0;
  e->last_key = info.eFrameType == videoFrameTypeIDR;
  auto* dst = static_cast<uint8_t*>(env->GetDirectBufferAddress(output));
  const jlong dst_capacity = env->GetDirectBufferCapacity(output);
  jlong written = 0;
  for (int i = 0; i < info.iLayerNum; ++i) {
    const SLayerBSInfo& layer = info.sLayerInfo[i];
    jlong layer_size = 0;
    for (int n = 0; n < layer.iNalCount; ++n) layer_size += layer.pNalLengthInByte[n];
    if (dst == nullptr || written + layer_size > dst_capacity) return -1;
    memcpy(dst + written, layer.pBsBuf, static_cast<size_t>(layer_size));
    written += layer_size;
  }
  return static_cast<jint>(written);
}

jboolean standInLastFrameWasKey(JNIEnv*, jclass, jlong handle) {
  return reinterpret_cast<Encoder*>(handle)->last_key ? JNI_TRUE : JNI_FALSE;
}

void standInSetRates(JNIEnv*, jclass, jlong handle, jint kbps, jint fps) {
  auto* e = reinterpret_cast<Encoder*>(handle);
  SBitrateInfo bitrate;
  memset(&bitrate, 0, sizeof(bitrate));
  bitrate.iLayer = SPATIAL_LAYER_ALL;
  bitrate.iBitrate = kbps * 1000;
  e->encoder->SetOption(ENCODER_OPTION_BITRATE, &bitrate);
  float rate = static_cast<float>(fps);
  e->encoder->SetOption(ENCODER_OPTION_FRAME_RATE, &rate);
}

void standInDestroyEncoder(JNIEnv*, jclass, jlong handle) {
  auto* e = reinterpret_cast<Encoder*>(handle);
  if (e == nullptr) return;
  e->encoder->Uninitialize();
  WelsDestroySVCEncoder(e->encoder);
  delete e;
}

jlong standInCreateDecoder(JNIEnv*, jclass) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) return 0;
  auto* d = new Decoder();
  d->context = avcodec_alloc_context3(codec);
  d->context->thread_count = 1;
  d->context->flags |= AV_CODEC_FLAG_LOW_DELAY;
  d->frame = av_frame_alloc();
  d->packet = av_packet_alloc();
  if (avcodec_open2(d->context, codec, nullptr) < 0) {
    avcodec_free_context(&d->context);
    av_frame_free(&d->frame);
    av_packet_free(&d->packet);
    delete d;
    return 0;
  }
  return reinterpret_cast<jlong>(d);
}

// (width << 16) | height of the picture that came out, 0 for none, -1 on a
// decoding error.
jint standInDecode(JNIEnv* env, jclass, jlong handle, jobject input, jint size) {
  auto* d = reinterpret_cast<Decoder*>(handle);
  const auto* src = static_cast<const uint8_t*>(env->GetDirectBufferAddress(input));
  if (src == nullptr || size < 0 || size > env->GetDirectBufferCapacity(input)) return -1;
  av_packet_unref(d->packet);
  if (av_new_packet(d->packet, size) < 0) return -1;
  memcpy(d->packet->data, src, static_cast<size_t>(size));
  if (avcodec_send_packet(d->context, d->packet) < 0) return -1;
  av_frame_unref(d->frame);
  d->has_picture =
      avcodec_receive_frame(d->context, d->frame) == 0 && d->frame->format == AV_PIX_FMT_YUV420P;
  if (!d->has_picture) return 0;
  return (d->frame->width << 16) | d->frame->height;
}

// Lays the last picture out at `offset` of `output`.
jboolean standInCopyPicture(JNIEnv* env, jclass, jlong handle, jobject output, jint offset,
                            jint color_format, jint stride, jint slice_height) {
  auto* d = reinterpret_cast<Decoder*>(handle);
  if (!d->has_picture) return JNI_FALSE;
  const AVFrame* f = d->frame;
  const int w = f->width;
  const int h = f->height;
  const int cw = (w + 1) / 2;
  const int ch = (h + 1) / 2;
  auto* base = static_cast<uint8_t*>(env->GetDirectBufferAddress(output));
  const jlong capacity = env->GetDirectBufferCapacity(output);
  const jlong needed = static_cast<jlong>(stride) * slice_height * 3 / 2 + stride;
  if (base == nullptr || stride < w || slice_height < h || offset < 0 ||
      offset + needed > capacity) {
    return JNI_FALSE;
  }
  uint8_t* y = base + offset;
  libyuv::CopyPlane(f->data[0], f->linesize[0], y, stride, w, h);
  uint8_t* chroma = y + static_cast<size_t>(stride) * slice_height;
  if (color_format == kPlanar) {
    const int cs = stride / 2;
    uint8_t* v = chroma + static_cast<size_t>(cs) * (slice_height / 2);
    const int rows = slice_height % 2 != 0 ? h / 2 : ch;
    libyuv::CopyPlane(f->data[1], f->linesize[1], chroma, cs, cw, rows);
    libyuv::CopyPlane(f->data[2], f->linesize[2], v, cs, cw, rows);
  } else {
    libyuv::MergeUVPlane(f->data[1], f->linesize[1], f->data[2], f->linesize[2], chroma, stride, cw,
                         ch);
  }
  return JNI_TRUE;
}

void standInDestroyDecoder(JNIEnv*, jclass, jlong handle) {
  auto* d = reinterpret_cast<Decoder*>(handle);
  if (d == nullptr) return;
  avcodec_free_context(&d->context);
  av_frame_free(&d->frame);
  av_packet_free(&d->packet);
  delete d;
}

#define QOVIX_STAND_IN_NATIVE(name, signature, fn) \
  { const_cast<char*>(name), const_cast<char*>(signature), reinterpret_cast<void*>(&fn) }

}  // namespace

void registerStandInClassNatives(JNIEnv* env, const char* class_name,
                                 const JNINativeMethod* methods, int count) {
  jclass clazz = env->FindClass(class_name);
  if (clazz == nullptr || env->RegisterNatives(clazz, methods, count) != 0) {
    env->ExceptionDescribe();
    std::fprintf(stderr, "the natives of %s could not be registered\n", class_name);
    std::abort();
  }
  env->DeleteLocalRef(clazz);
}

void registerStandInCodecNatives(JNIEnv* env) {
  static bool registered = false;
  if (registered) return;
  registered = true;
  const JNINativeMethod methods[] = {
      QOVIX_STAND_IN_NATIVE("createEncoder", "(IIII)J", standInCreateEncoder),
      QOVIX_STAND_IN_NATIVE("encode", "(JLjava/nio/ByteBuffer;IZJLjava/nio/ByteBuffer;)I",
                            standInEncode),
      QOVIX_STAND_IN_NATIVE("lastFrameWasKey", "(J)Z", standInLastFrameWasKey),
      QOVIX_STAND_IN_NATIVE("setRates", "(JII)V", standInSetRates),
      QOVIX_STAND_IN_NATIVE("destroyEncoder", "(J)V", standInDestroyEncoder),
      QOVIX_STAND_IN_NATIVE("createDecoder", "()J", standInCreateDecoder),
      QOVIX_STAND_IN_NATIVE("decode", "(JLjava/nio/ByteBuffer;I)I", standInDecode),
      QOVIX_STAND_IN_NATIVE("copyPicture", "(JLjava/nio/ByteBuffer;IIII)Z", standInCopyPicture),
      QOVIX_STAND_IN_NATIVE("destroyDecoder", "(J)V", standInDestroyDecoder),
  };
  registerStandInClassNatives(env, "io/qovix/testing/StandInH264Engine", methods,
                              static_cast<int>(sizeof(methods) / sizeof(methods[0])));
  registerStandInVpxNatives(env);
}

}  // namespace testing
}  // namespace qovix
