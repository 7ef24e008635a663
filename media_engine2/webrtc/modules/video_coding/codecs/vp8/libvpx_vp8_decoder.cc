#include "media_engine2/webrtc/modules/video_coding/codecs/vp8/libvpx_vp8_decoder.h"

#include <vpx/vp8.h>
#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>
#include <vpx/vpx_encoder.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "media_engine2/webrtc/modules/video_coding/include/video_codec_interface.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/system_wrappers/source/clock.h"
#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"
#include "media_engine2/webrtc/system_wrappers/source/metrics.h"

namespace webrtc {
namespace {

constexpr char kVp8PostProcArmFieldTrial[] = "WebRTC-VP8-Postproc-Config-Arm";
// More frames than this since a loss without a key frame: ask for one.
constexpr int32_t kMaxPropagationFrames = 30;
// Pictures of at most this many pixels (320x240) are deblocked.
constexpr int kDeblockMaxPixels = 320 * 240;
constexpr float kQpSmootherAlpha = 0.95f;
// Key frames announcing a larger picture than 8K are refused before libvpx
// allocates for them: the sender picks the size, and a 16383x16383 picture
// costs about 400 MB and seconds of decoding per key frame.
constexpr int64_t kMaxDecodePixels = int64_t{7680} * 4320;

// Whether `data` is a key frame whose announced picture is too large.
bool OversizedKeyFrame(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0 || size > UINT_MAX) return false;
  vpx_codec_stream_info_t info{};
  info.sz = sizeof(info);
  if (vpx_codec_peek_stream_info(vpx_codec_vp8_dx(), data, static_cast<unsigned int>(size),
                                 &info) != VPX_CODEC_OK) {
    return false;  // not a key frame, or one libvpx itself refuses
  }
  return info.is_kf && int64_t{info.w} * info.h > kMaxDecodePixels;
}

std::atomic<metrics::RtcHistogram*> g_pending_frames_histogram{nullptr};

// Copies a plane row by row with memcpy, which copies a row of up to a few KiB
// with vector stores; libyuv's row copy uses `rep movsb`, which took a quarter
// longer per 640x360 frame here (AMD EPYC; 1.6 times as long without the
// decoding around it).
void CopyPlane(const uint8_t* src, int src_stride, uint8_t* dst, int dst_stride, int width,
               int height) {
  for (int y = 0; y < height; ++y) {
    std::memcpy(dst, src, static_cast<size_t>(width));
    src += src_stride;
    dst += dst_stride;
  }
}

LibvpxVp8Decoder::DeblockParams ReadDeblockParams() {
  LibvpxVp8Decoder::DeblockParams params;
  const std::string group = FindFieldTrial(kVp8PostProcArmFieldTrial);
  int max_level = 0;
  int min_qp = 0;
  int degrade_qp = 0;
  if (sscanf(group.c_str(), "Enabled-%d,%d,%d", &max_level, &min_qp, &degrade_qp) != 3) {
    return params;
  }
  if (max_level < 0 || max_level > 16 || min_qp < 0 || degrade_qp <= min_qp) return params;
  params.max_level = max_level;
  params.min_qp = min_qp;
  params.degrade_qp = degrade_qp;
  return params;
}

}  // namespace

LibvpxVp8Decoder::QpSmoother::QpSmoother()
    : last_sample_ms_(RealTimeClock()->TimeInMilliseconds()), smoother_(kQpSmootherAlpha) {}

int LibvpxVp8Decoder::QpSmoother::GetAvg() const {
  const float value = smoother_.filtered();
  return value == rtc::ExpFilter::kValueUndefined ? 0 : static_cast<int>(value);
}

void LibvpxVp8Decoder::QpSmoother::Add(float sample) {
  const int64_t now_ms = RealTimeClock()->TimeInMilliseconds();
  smoother_.Apply(static_cast<float>(now_ms - last_sample_ms_), sample);
  last_sample_ms_ = now_ms;
}

void LibvpxVp8Decoder::QpSmoother::Reset() { smoother_.Reset(kQpSmootherAlpha); }

LibvpxVp8Decoder::LibvpxVp8Decoder()
    : use_postproc_(field_trial::IsEnabled(kVp8PostProcArmFieldTrial)),
      buffer_pool_(false),
      qp_smoother_(use_postproc_ ? new QpSmoother() : nullptr) {
  if (use_postproc_) deblock_ = ReadDeblockParams();
}

LibvpxVp8Decoder::~LibvpxVp8Decoder() {
  inited_ = true;  // so that Release destroys the libvpx context
  Release();
}

const char* LibvpxVp8Decoder::GetImplementationName() const { return "libvpx"; }

int32_t LibvpxVp8Decoder::InitDecode(const VideoCodec* /*codec_settings*/,
                                     int32_t /*number_of_cores*/) {
  const int32_t ret = Release();
  if (ret < 0) return ret;
  if (!decoder_) decoder_ = new vpx_codec_ctx_t();
  vpx_codec_dec_cfg_t cfg{};
  cfg.threads = 1;
  cfg.w = 0;
  cfg.h = 0;
  const vpx_codec_flags_t flags = use_postproc_ ? VPX_CODEC_USE_POSTPROC : 0;
  if (vpx_codec_dec_init(decoder_, vpx_codec_vp8_dx(), &cfg, flags) != VPX_CODEC_OK) {
    delete decoder_;
    decoder_ = nullptr;
    return WEBRTC_VIDEO_CODEC_OUT_OF_MEMORY;
  }
  propagation_cnt_ = -1;
  inited_ = true;
  key_frame_required_ = true;
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int LibvpxVp8Decoder::PostprocFlags(int* deblocking_level) const {
  int flags = VP8_MFQE;
  *deblocking_level = 0;
  const int pixels = last_frame_width_ * last_frame_height_;
  if (pixels > 0 && pixels <= kDeblockMaxPixels) {
    const int qp = qp_smoother_ ? qp_smoother_->GetAvg() : 0;
    if (qp > deblock_.min_qp) {
      int level = deblock_.max_level;
      if (qp < deblock_.degrade_qp) {
        level =
            deblock_.max_level * (qp - deblock_.min_qp) / (deblock_.degrade_qp - deblock_.min_qp);
      }
      *deblocking_level = std::max(level, 1);
      flags |= VP8_DEBLOCK | VP8_DEMACROBLOCK;
    }
  }
  return flags;
}

void LibvpxVp8Decoder::AddQpSampleForTesting(int qp, int width, int height) {
  last_frame_width_ = width;
  last_frame_height_ = height;
  if (qp_smoother_) qp_smoother_->Add(static_cast<float>(qp));
}

int32_t LibvpxVp8Decoder::Decode(const EncodedImage& input_image, bool missing_frames,
                                 const CodecSpecificInfo* /*codec_specific_info*/,
                                 int64_t /*render_time_ms*/) {
  if (!inited_ || !decode_complete_callback_) return WEBRTC_VIDEO_CODEC_NOT_INITIALISED;
  if (input_image.buffer == nullptr && input_image._length > 0) {
    if (propagation_cnt_ > 0) propagation_cnt_ = 0;
    return WEBRTC_VIDEO_CODEC_BAD_PARAMETER;
  }
  if (use_postproc_) {
    vp8_postproc_cfg_t ppcfg{};
    ppcfg.post_proc_flag = PostprocFlags(&ppcfg.deblocking_level);
    vpx_codec_control(decoder_, VP8_SET_POSTPROC, &ppcfg);
  }
  if (OversizedKeyFrame(input_image.buffer, input_image._length)) {
    RTC_LOG(LS_WARNING) << "VP8 key frame larger than the largest decoded picture, dropped";
    if (propagation_cnt_ > 0) propagation_cnt_ = 0;
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  const bool complete_key = input_image.frame_type == kVideoFrameKey && input_image.complete_frame;
  if (key_frame_required_) {
    if (!complete_key) return WEBRTC_VIDEO_CODEC_FAILURE;
    key_frame_required_ = false;
  }
  if (complete_key) {
    propagation_cnt_ = -1;
  } else if ((!input_image.complete_frame || missing_frames) && propagation_cnt_ == -1) {
    propagation_cnt_ = 0;
  }
  if (propagation_cnt_ >= 0) ++propagation_cnt_;

  auto failed = [this](int32_t code) {
    if (propagation_cnt_ > 0) propagation_cnt_ = 0;
    return code;
  };
  vpx_codec_iter_t iter = nullptr;
  if (missing_frames) {
    if (vpx_codec_decode(decoder_, nullptr, 0, nullptr, 0) != VPX_CODEC_OK) {
      return failed(WEBRTC_VIDEO_CODEC_FAILURE);
    }
    vpx_codec_get_frame(decoder_, &iter);
    iter = nullptr;
  }
  const uint8_t* data = input_image._length == 0 ? nullptr : input_image.buffer;
  if (vpx_codec_decode(decoder_, data, input_image._length, nullptr, VPX_DL_REALTIME) !=
      VPX_CODEC_OK) {
    return failed(WEBRTC_VIDEO_CODEC_FAILURE);
  }
  vpx_image_t* img = vpx_codec_get_frame(decoder_, &iter);
  int qp = 0;
  if (vpx_codec_control(decoder_, VPXD_GET_LAST_QUANTIZER, &qp) != VPX_CODEC_OK) qp = 0;
  const int ret = ReturnFrame(img, input_image.rtp_timestamp, input_image.ntp_time_ms, qp);
  if (ret < 0) return failed(ret);
  if (ret > 0) return ret;
  if (propagation_cnt_ > kMaxPropagationFrames) {
    propagation_cnt_ = 0;
    return WEBRTC_VIDEO_CODEC_FAILURE;
  }
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int LibvpxVp8Decoder::ReturnFrame(const vpx_image* img, uint32_t timestamp, int64_t ntp_time_ms,
                                  int qp) {
  if (img == nullptr) return WEBRTC_VIDEO_CODEC_NOTHING_PRODUCED;
  const int width = static_cast<int>(img->d_w);
  const int height = static_cast<int>(img->d_h);
  if (qp_smoother_) {
    if (last_frame_width_ != width || last_frame_height_ != height) qp_smoother_->Reset();
    qp_smoother_->Add(static_cast<float>(qp));
  }
  last_frame_width_ = width;
  last_frame_height_ = height;
  rtc::scoped_refptr<I420Buffer> buffer = buffer_pool_.CreateBuffer(width, height);
  if (!buffer || !buffer->MutableDataY()) {
    metrics::HistogramAddEnumeration(&g_pending_frames_histogram,
                                     "WebRTC.Video.LibvpxVp8Decoder.TooManyPendingFrames", 2, 1);
    return WEBRTC_VIDEO_CODEC_NOTHING_PRODUCED;
  }
  CopyPlane(img->planes[VPX_PLANE_Y], img->stride[VPX_PLANE_Y], buffer->MutableDataY(),
            buffer->StrideY(), width, height);
  CopyPlane(img->planes[VPX_PLANE_U], img->stride[VPX_PLANE_U], buffer->MutableDataU(),
            buffer->StrideU(), buffer->ChromaWidth(), buffer->ChromaHeight());
  CopyPlane(img->planes[VPX_PLANE_V], img->stride[VPX_PLANE_V], buffer->MutableDataV(),
            buffer->StrideV(), buffer->ChromaWidth(), buffer->ChromaHeight());
  VideoFrame frame = VideoFrame::Builder()
                         .set_video_frame_buffer(buffer)
                         .set_timestamp_rtp(timestamp)
                         .set_timestamp_ms(0)
                         .set_rotation(kVideoRotation_0)
                         .set_ntp_time_ms(ntp_time_ms)
                         .build();
  decode_complete_callback_->OnDecodedFrame(frame, absl::nullopt, static_cast<uint8_t>(qp));
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t LibvpxVp8Decoder::RegisterDecodeCompleteCallback(Callback* callback) {
  decode_complete_callback_ = callback;
  return WEBRTC_VIDEO_CODEC_SUCCESS;
}

int32_t LibvpxVp8Decoder::Release() {
  int32_t ret = WEBRTC_VIDEO_CODEC_SUCCESS;
  if (decoder_) {
    if (inited_ && vpx_codec_destroy(decoder_) != VPX_CODEC_OK)
      ret = WEBRTC_VIDEO_CODEC_OUT_OF_MEMORY;
    delete decoder_;
    decoder_ = nullptr;
  }
  buffer_pool_.release();
  inited_ = false;
  return ret;
}

}  // namespace webrtc
