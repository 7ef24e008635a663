#include "media_engine2/webrtc/modules/video_coding/utility/vp9_uncompressed_header_parser.h"

#include "media_engine2/webrtc/rtc_base/bit_buffer.h"
#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace {

// Every reader below returns false on a read past the data.
#define RETURN_FALSE_IF(x) \
  do {                     \
    if (x) return false;   \
  } while (0)

bool ReadBit(rtc::BitBuffer* br, uint32_t* bit) { return br->ReadBits(bit, 1); }

bool ReadSyncCode(rtc::BitBuffer* br) {
  uint32_t sync_code = 0;
  RETURN_FALSE_IF(!br->ReadBits(&sync_code, 24));
  if (sync_code != 0x498342) {
    RTC_LOG(LS_WARNING) << "Failed to get QP. Invalid sync code.";
    return false;
  }
  return true;
}

bool ReadColorConfig(rtc::BitBuffer* br, uint32_t profile) {
  if (profile == 2 || profile == 3) RETURN_FALSE_IF(!br->SkipBits(1));  // bit depth
  uint32_t color_space = 0;
  RETURN_FALSE_IF(!br->ReadBits(&color_space, 3));
  uint32_t reserved = 0;
  if (color_space == 7) {  // sRGB: 4:4:4 only
    if (profile == 1 || profile == 3) {
      RETURN_FALSE_IF(!ReadBit(br, &reserved));
      if (reserved != 0) {
        RTC_LOG(LS_WARNING) << "Failed to get QP. Reserved bit set.";
        return false;
      }
      return true;
    }
    RTC_LOG(LS_WARNING) << "Failed to get QP. 4:4:4 color not supported in profile 0 or 2.";
    return false;
  }
  RETURN_FALSE_IF(!br->SkipBits(1));  // colour range
  if (profile == 1 || profile == 3) {
    RETURN_FALSE_IF(!br->SkipBits(2));  // subsampling x, y
    RETURN_FALSE_IF(!ReadBit(br, &reserved));
    if (reserved != 0) {
      RTC_LOG(LS_WARNING) << "Failed to get QP. Reserved bit set.";
      return false;
    }
  }
  return true;
}

bool SkipRenderSize(rtc::BitBuffer* br) {
  uint32_t different = 0;
  RETURN_FALSE_IF(!ReadBit(br, &different));
  if (different != 0) RETURN_FALSE_IF(!br->SkipBits(32));
  return true;
}

bool SkipFrameSizeWithRefs(rtc::BitBuffer* br) {
  uint32_t found_ref = 0;
  for (int i = 0; i < 3 && found_ref == 0; ++i) RETURN_FALSE_IF(!ReadBit(br, &found_ref));
  if (found_ref == 0) RETURN_FALSE_IF(!br->SkipBits(32));  // frame size
  return SkipRenderSize(br);
}

bool SkipLoopFilter(rtc::BitBuffer* br) {
  RETURN_FALSE_IF(!br->SkipBits(9));  // level, sharpness
  uint32_t delta_enabled = 0;
  RETURN_FALSE_IF(!ReadBit(br, &delta_enabled));
  if (delta_enabled == 0) return true;
  uint32_t delta_update = 0;
  RETURN_FALSE_IF(!ReadBit(br, &delta_update));
  if (delta_update == 0) return true;
  for (int i = 0; i < 6; ++i) {  // 4 reference deltas, 2 mode deltas
    uint32_t update = 0;
    RETURN_FALSE_IF(!ReadBit(br, &update));
    if (update != 0) RETURN_FALSE_IF(!br->SkipBits(7));
  }
  return true;
}

}  // namespace

bool parseVp9Qp(const uint8_t* buf, size_t length, int* qp) {
  if (buf == nullptr) return false;
  rtc::BitBuffer br(buf, length);
  uint32_t frame_marker = 0;
  RETURN_FALSE_IF(!br.ReadBits(&frame_marker, 2));
  if (frame_marker != 2) {
    RTC_LOG(LS_WARNING) << "Failed to get QP. Frame marker should be 2.";
    return false;
  }
  uint32_t low = 0;
  uint32_t high = 0;
  RETURN_FALSE_IF(!ReadBit(&br, &low) || !ReadBit(&br, &high));
  const uint32_t profile = (high << 1) + low;
  if (profile > 2) {
    uint32_t reserved = 0;
    RETURN_FALSE_IF(!ReadBit(&br, &reserved));
    if (reserved != 0) {
      RTC_LOG(LS_WARNING) << "Failed to get QP. Unsupported bitstream profile.";
      return false;
    }
  }
  uint32_t show_existing = 0;
  RETURN_FALSE_IF(!ReadBit(&br, &show_existing));
  if (show_existing != 0) return false;

  uint32_t frame_type = 0;
  uint32_t show_frame = 0;
  uint32_t error_resilient = 0;
  RETURN_FALSE_IF(!ReadBit(&br, &frame_type) || !ReadBit(&br, &show_frame) ||
                  !ReadBit(&br, &error_resilient));
  if (frame_type == 0) {  // key frame
    RETURN_FALSE_IF(!ReadSyncCode(&br) || !ReadColorConfig(&br, profile));
    RETURN_FALSE_IF(!br.SkipBits(32) || !SkipRenderSize(&br));
  } else {
    uint32_t intra_only = 0;
    if (show_frame == 0) RETURN_FALSE_IF(!ReadBit(&br, &intra_only));
    if (error_resilient == 0) RETURN_FALSE_IF(!br.SkipBits(2));  // reset_frame_context
    if (intra_only != 0) {
      RETURN_FALSE_IF(!ReadSyncCode(&br));
      if (profile > 0) RETURN_FALSE_IF(!ReadColorConfig(&br, profile));
      RETURN_FALSE_IF(!br.SkipBits(8 + 32) || !SkipRenderSize(&br));
    } else {
      RETURN_FALSE_IF(!br.SkipBits(8 + 3 * 4));  // refresh flags, refs and sign bias
      RETURN_FALSE_IF(!SkipFrameSizeWithRefs(&br));
      RETURN_FALSE_IF(!br.SkipBits(1));  // allow_high_precision_mv
      uint32_t switchable = 0;
      RETURN_FALSE_IF(!ReadBit(&br, &switchable));
      if (switchable == 0) RETURN_FALSE_IF(!br.SkipBits(2));
    }
  }
  if (error_resilient == 0) RETURN_FALSE_IF(!br.SkipBits(2));  // refresh ctx, parallel
  RETURN_FALSE_IF(!br.SkipBits(2));                            // frame_context_idx
  RETURN_FALSE_IF(!SkipLoopFilter(&br));
  uint32_t base_q_idx = 0;
  RETURN_FALSE_IF(!br.ReadBits(&base_q_idx, 8));
  *qp = static_cast<int>(base_q_idx);
  return true;
}

#undef RETURN_FALSE_IF

}  // namespace webrtc
