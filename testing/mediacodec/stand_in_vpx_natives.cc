// Natives of io.qovix.testing.StandInVpxEngine: a libvpx VP8 or VP9 encoder
// fed from an I420 or NV12 direct buffer, key frames only when asked.

#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "testing/mediacodec/stand_in_codec_natives.h"

namespace qovix {
namespace testing {

namespace {

constexpr int kVp8 = 1;
constexpr int kVp9 = 2;

struct VpxEncoder {
  vpx_codec_ctx_t codec;
  vpx_codec_enc_cfg_t config;
  int width = 0;
  int height = 0;
  vpx_codec_pts_t pts = 0;
  bool last_key = false;
  int last_qp = -1;
  std::vector<uint8_t> i420;
};

jlong vpxCreateEncoder(JNIEnv*, jclass, jint codec, jint width, jint height, jint kbps, jint fps) {
  if ((codec != kVp8 && codec != kVp9) || width <= 0 || height <= 0 || fps <= 0) return 0;
  vpx_codec_iface_t* iface = codec == kVp8 ? vpx_codec_vp8_cx() : vpx_codec_vp9_cx();
  auto* e = new VpxEncoder();
  if (vpx_codec_enc_config_default(iface, &e->config, 0) != VPX_CODEC_OK) {
    delete e;
    return 0;
  }
  e->config.g_w = static_cast<unsigned>(width);
  e->config.g_h = static_cast<unsigned>(height);
  e->config.g_timebase.num = 1;
  e->config.g_timebase.den = fps;
  e->config.g_threads = 1;
  e->config.g_lag_in_frames = 0;
  e->config.g_pass = VPX_RC_ONE_PASS;
  e->config.rc_end_usage = VPX_CBR;
  e->config.rc_target_bitrate = static_cast<unsigned>(kbps);
  e->config.rc_dropframe_thresh = 0;
  e->config.kf_mode = VPX_KF_DISABLED;  // key frames only when asked (and the first)
  if (vpx_codec_enc_init(&e->codec, iface, &e->config, 0) != VPX_CODEC_OK) {
    delete e;
    return 0;
  }
  vpx_codec_control(&e->codec, VP8E_SET_CPUUSED, codec == kVp8 ? 12 : 8);
  e->width = width;
  e->height = height;
  return reinterpret_cast<jlong>(e);
}

jint vpxEncode(JNIEnv* env, jclass, jlong handle, jobject input, jint color_format, jboolean key,
               jobject output) {
  auto* e = reinterpret_cast<VpxEncoder*>(handle);
  const int w = e->width;
  const int h = e->height;
  if (!readStandInPicture(env, input, color_format, w, h, &e->i420)) return -1;
  uint8_t* y = e->i420.data();
  vpx_image_t image;
  if (vpx_img_wrap(&image, VPX_IMG_FMT_I420, static_cast<unsigned>(w), static_cast<unsigned>(h), 1,
                   y) == nullptr) {
    return -1;
  }
  const vpx_enc_frame_flags_t flags = key ? VPX_EFLAG_FORCE_KF : 0;
  if (vpx_codec_encode(&e->codec, &image, e->pts++, 1, flags, VPX_DL_REALTIME) != VPX_CODEC_OK) {
    return -1;
  }
  auto* dst = static_cast<uint8_t*>(env->GetDirectBufferAddress(output));
  const jlong capacity = env->GetDirectBufferCapacity(output);
  jlong written = 0;
  vpx_codec_iter_t iter = nullptr;
  while (const vpx_codec_cx_pkt_t* packet = vpx_codec_get_cx_data(&e->codec, &iter)) {
    if (packet->kind != VPX_CODEC_CX_FRAME_PKT) continue;
    const auto size = static_cast<jlong>(packet->data.frame.sz);
    if (dst == nullptr || written + size > capacity) return -1;
    memcpy(dst + written, packet->data.frame.buf, static_cast<size_t>(size));
    written += size;
    e->last_key = (packet->data.frame.flags & VPX_FRAME_IS_KEY) != 0;
  }
  int qp = -1;
  if (written > 0 && vpx_codec_control(&e->codec, VP8E_GET_LAST_QUANTIZER, &qp) == VPX_CODEC_OK) {
    e->last_qp = qp;
  }
  return static_cast<jint>(written);
}

jboolean vpxLastFrameWasKey(JNIEnv*, jclass, jlong handle) {
  return reinterpret_cast<VpxEncoder*>(handle)->last_key ? JNI_TRUE : JNI_FALSE;
}

jint vpxLastQp(JNIEnv*, jclass, jlong handle) {
  return reinterpret_cast<VpxEncoder*>(handle)->last_qp;
}

void vpxSetRates(JNIEnv*, jclass, jlong handle, jint kbps, jint /*fps*/) {
  auto* e = reinterpret_cast<VpxEncoder*>(handle);
  e->config.rc_target_bitrate = static_cast<unsigned>(kbps);
  vpx_codec_enc_config_set(&e->codec, &e->config);
}

void vpxDestroyEncoder(JNIEnv*, jclass, jlong handle) {
  auto* e = reinterpret_cast<VpxEncoder*>(handle);
  if (e == nullptr) return;
  vpx_codec_destroy(&e->codec);
  delete e;
}

#define QOVIX_STAND_IN_NATIVE(name, signature, fn) \
  { const_cast<char*>(name), const_cast<char*>(signature), reinterpret_cast<void*>(&fn) }

}  // namespace

void registerStandInVpxNatives(JNIEnv* env) {
  const JNINativeMethod methods[] = {
      QOVIX_STAND_IN_NATIVE("createEncoder", "(IIIII)J", vpxCreateEncoder),
      QOVIX_STAND_IN_NATIVE("encode", "(JLjava/nio/ByteBuffer;IZLjava/nio/ByteBuffer;)I",
                            vpxEncode),
      QOVIX_STAND_IN_NATIVE("lastFrameWasKey", "(J)Z", vpxLastFrameWasKey),
      QOVIX_STAND_IN_NATIVE("lastQp", "(J)I", vpxLastQp),
      QOVIX_STAND_IN_NATIVE("setRates", "(JII)V", vpxSetRates),
      QOVIX_STAND_IN_NATIVE("destroyEncoder", "(J)V", vpxDestroyEncoder),
  };
  registerStandInClassNatives(env, "io/qovix/testing/StandInVpxEngine", methods,
                              static_cast<int>(sizeof(methods) / sizeof(methods[0])));
}

}  // namespace testing
}  // namespace qovix
