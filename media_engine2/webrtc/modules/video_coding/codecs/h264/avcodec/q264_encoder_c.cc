#include "media_engine2/webrtc/modules/video_coding/codecs/h264/avcodec/q264_encoder_c.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cstring>

#include "media_engine2/webrtc/common_video/h264/h264_bitstream_parser.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace q264 {

struct Handle {
  ISVCEncoder* encoder = nullptr;
  SSourcePicture picture;
  SFrameBSInfo info;
  int32_t frame_index = 0;
  int frame_type = 0;
  int idr_period = 0;
  float key_seconds = 0;
  int qp = -1;
  H264BitstreamParser qp_parser;
};

namespace {

// Picture size in macroblocks beyond which fewer slices are allowed.
constexpr int kSliceMacroblockBudget = 184320;
constexpr int kMaxSlices = 16;
// Pictures up to this many macroblocks (640x480) encode their slices on
// the calling thread: OpenH264's slice threads then cost more in hand-offs
// than they save, about twice the processor time at 640x360.
constexpr int64_t kOneThreadMacroblocks = 1200;

bool LoggedMissingOptions() {
  // Options of the carried encoder build that stock OpenH264 does not have.
  RTC_LOG(LS_INFO) << "Q264 over stock OpenH264: receiver feedback list, sync interval, "
                      "encoder frame index, frame skipping and frame QP option are not "
                      "available; the frame index is kept by the wrapper and the QP is read "
                      "from the slice headers.";
  return true;
}

}  // namespace

float FloatField(const CreateParams& params, int field) {
  float value;
  std::memcpy(&value, &params.f[field], sizeof(value));
  return value;
}

void SetFloatField(CreateParams* params, int field, float value) {
  std::memcpy(&params->f[field], &value, sizeof(value));
}

int SliceBound(int width, int height) {
  const int64_t macroblocks = int64_t{(width + 15) / 16} * ((height + 15) / 16);
  if (macroblocks <= 0) return kMaxSlices;
  return static_cast<int>(std::min<int64_t>(kMaxSlices, kSliceMacroblockBudget / macroblocks));
}

int MapComplexity(int request) {
  switch (request) {
    case 1024:
    case 1025:
      return LOW_COMPLEXITY;
    case 1026:
      return MEDIUM_COMPLEXITY;
    case 1027:
    case 1028:
      return HIGH_COMPLEXITY;
    default:
      return request;
  }
}

Handle* Create(CreateParams* params) {
  static const bool kLoggedOnce = LoggedMissingOptions();
  (void)kLoggedOnce;
  Handle* handle = new Handle();
  if (WelsCreateSVCEncoder(&handle->encoder) != 0 || !handle->encoder) {
    delete handle;
    return nullptr;
  }
  const int32_t* f = params->f;
  SEncParamExt p;
  handle->encoder->GetDefaultParams(&p);
  const int width = f[kWidth];
  const int height = f[kHeight];
  const int slice_bound = std::max(1, SliceBound(width, height));
  p.iUsageType = f[kUsage] == kUsageScreen ? SCREEN_CONTENT_REAL_TIME : CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = width;
  p.iPicHeight = height;
  float frame_rate = FloatField(*params, kFrameRate);
  if (frame_rate <= 0) frame_rate = 30;
  p.fMaxFrameRate = frame_rate;
  const bool high = f[kProfile] == 100;
  // The profile alone does not choose CABAC: the call's settings do, and
  // they ask for CAVLC unless told otherwise.
  p.iEntropyCodingModeFlag = high && params->entropy_coding_mode == 1 ? 1 : 0;
  // Stock OpenH264 refuses its post-skip bitrate mode for camera content; its
  // plain bitrate mode is the one that keeps every frame.
  p.iRCMode = f[kRcMode] == 3 ? RC_BITRATE_MODE : f[kRcMode] == 2 ? RC_TIMESTAMP_MODE : RC_OFF_MODE;
  if (f[kRcMode] > 1) p.iTargetBitrate = f[kMaxKbps] * 1000 / 2;
  p.iMaxQp = f[kMaxQp];
  p.iMinQp = std::min(f[kMaxQp], f[kMinQp]);
  if (FloatField(*params, kFrameRate) < FloatField(*params, kMinFrameRate)) {
    SetFloatField(params, kMinFrameRate, FloatField(*params, kFrameRate));
  }
  if (f[kKeyMode] == kKeyPeriodInSeconds) {
    handle->key_seconds = static_cast<float>(f[kKeySeconds]);
    p.uiIntraPeriod = static_cast<unsigned int>(frame_rate * f[kKeySeconds] + 0.5f);
  }
  handle->idr_period = static_cast<int>(p.uiIntraPeriod);
  // Frame skipping stays off: the encoder must answer every frame.
  p.bEnableFrameSkip = false;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.iComplexityMode = static_cast<ECOMPLEXITY_MODE>(
      std::max<int>(LOW_COMPLEXITY, std::min<int>(HIGH_COMPLEXITY, MapComplexity(f[kComplexity]))));
  int slices = 1;
  if (f[kFeedback] == 1) {
    slices = std::max(1, std::min(f[kSliceRequest], slice_bound));
  } else if (f[kFeedback] == 2) {
    slices = std::max(1, f[kParallel]);
  }
  const int64_t macroblocks = int64_t{(width + 15) / 16} * ((height + 15) / 16);
  p.iMultipleThreadIdc =
      static_cast<unsigned short>(macroblocks <= kOneThreadMacroblocks ? 1 : slices);
  p.iSpatialLayerNum = 1;
  p.iTemporalLayerNum = 1;
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = width;
  layer.iVideoHeight = height;
  layer.fFrameRate = frame_rate;
  layer.iSpatialBitrate = p.iTargetBitrate;
  layer.iMaxSpatialBitrate = f[kMaxKbps] * 1000;
  layer.uiProfileIdc = high ? PRO_HIGH : PRO_BASELINE;
  layer.sSliceArgument.uiSliceMode = slices > 1 ? SM_FIXEDSLCNUM_SLICE : SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = static_cast<unsigned int>(slices);
  int trace_level = WELS_LOG_ERROR;
  handle->encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level);
  const int init_result = handle->encoder->InitializeExt(&p);
  if (init_result != 0) {
    RTC_LOG(LS_ERROR) << "OpenH264 refused the parameters of a " << width << "x" << height
                      << " layer: " << init_result;
  }
  int video_format = videoFormatI420;
  handle->encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &video_format);
  return handle;
}

int Destroy(Handle* handle) {
  if (!handle || !handle->encoder) return -1;
  handle->encoder->Uninitialize();
  WelsDestroySVCEncoder(handle->encoder);
  delete handle;
  return 0;
}

int Encode(Handle* handle, const RawFrame& frame, uint8_t* output, size_t capacity) {
  if (!handle || !handle->encoder) return -1;
  SSourcePicture& pic = handle->picture;
  std::memset(&pic, 0, sizeof(pic));
  pic.iColorFormat = videoFormatI420;
  for (int i = 0; i < 3; ++i) {
    pic.iStride[i] = frame.stride[i];
    pic.pData[i] = const_cast<uint8_t*>(frame.plane[i]);
  }
  pic.iPicWidth = frame.width;
  pic.iPicHeight = frame.height;
  pic.uiTimeStamp = frame.encode_start_ms;
  std::memset(&handle->info, 0, sizeof(handle->info));
  if (handle->encoder->EncodeFrame(&pic, &handle->info) != cmResultSuccess) return -1;
  handle->frame_type = handle->info.eFrameType;
  if (handle->info.eFrameType == videoFrameTypeSkip ||
      handle->info.eFrameType == videoFrameTypeInvalid) {
    return 0;
  }
  size_t length = 0;
  for (int l = 0; l < handle->info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = handle->info.sLayerInfo[l];
    size_t layer_bytes = 0;
    for (int n = 0; n < layer.iNalCount; ++n)
      layer_bytes += static_cast<size_t>(layer.pNalLengthInByte[n]);
    if (layer_bytes > capacity - length) {
      RTC_LOG(LS_ERROR) << "Encoded frame exceeds the output buffer of " << capacity << " bytes.";
      return -1;
    }
    std::memcpy(output + length, layer.pBsBuf, layer_bytes);
    length += layer_bytes;
  }
  handle->qp_parser.ParseBitstream(output, length);
  int qp = -1;
  handle->qp = handle->qp_parser.GetLastSliceQp(&qp) ? qp : -1;
  return static_cast<int>(length);
}

int SetComplexity(Handle* handle, int request) {
  if (!handle || !handle->encoder) return -1;
  int mode = MapComplexity(request);
  return handle->encoder->SetOption(ENCODER_OPTION_COMPLEXITY, &mode);
}

int SetFrameIndex(Handle* handle, int32_t index) {
  if (!handle || !handle->encoder) return -1;
  handle->frame_index = index;
  return 0;
}

int GetFrameIndex(Handle* handle) {
  if (!handle || !handle->encoder) return -1;
  return handle->frame_index;
}

int SetKeySeconds(Handle* handle, float seconds) {
  if (!handle || !handle->encoder) return -1;
  float frame_rate = 0;
  handle->encoder->GetOption(ENCODER_OPTION_FRAME_RATE, &frame_rate);
  int period = static_cast<int>(seconds * frame_rate);
  handle->key_seconds = seconds;
  handle->idr_period = period;
  return handle->encoder->SetOption(ENCODER_OPTION_IDR_INTERVAL, &period);
}

int SetRates(Handle* handle, int kbps, float frame_rate) {
  if (!handle || !handle->encoder) return -1;
  SBitrateInfo all;
  all.iLayer = SPATIAL_LAYER_ALL;
  all.iBitrate = kbps * 1000;
  handle->encoder->SetOption(ENCODER_OPTION_BITRATE, &all);
  SBitrateInfo first;
  first.iLayer = SPATIAL_LAYER_0;
  first.iBitrate = kbps * 1000;
  handle->encoder->SetOption(ENCODER_OPTION_BITRATE, &first);
  handle->encoder->SetOption(ENCODER_OPTION_FRAME_RATE, &frame_rate);
  if (handle->key_seconds > 0) {
    int period = static_cast<int>(frame_rate * handle->key_seconds);
    if (period != handle->idr_period) {
      handle->idr_period = period;
      handle->encoder->SetOption(ENCODER_OPTION_IDR_INTERVAL, &period);
    }
  }
  return 0;
}

int ForceKeyFrame(Handle* handle, bool key) {
  if (!handle || !handle->encoder) return -1;
  return key ? handle->encoder->ForceIntraFrame(true) : 0;
}

int GetFrameType(Handle* handle) {
  if (!handle || !handle->encoder) return -1;
  return handle->frame_type == videoFrameTypeIPMixed ? 8 : handle->frame_type;
}

int GetFrameQp(Handle* handle) {
  if (!handle || !handle->encoder) return -1;
  return handle->qp;
}

int GetIdrPeriod(Handle* handle) {
  if (!handle || !handle->encoder) return -1;
  return handle->idr_period;
}

}  // namespace q264
}  // namespace webrtc
