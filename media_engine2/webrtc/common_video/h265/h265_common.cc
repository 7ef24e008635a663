#include "media_engine2/webrtc/common_video/h265/h265_common.h"

#include <cstring>

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {
namespace H265 {

namespace {

// Up-right diagonal scan of an n x n block: position (x, y) of each index.
struct ScanOrder {
  explicit ScanOrder(int n) {
    int i = 0;
    for (int line = 0; line < 2 * n - 1; ++line) {
      for (int y = line; y >= 0; --y) {
        const int x = line - y;
        if (x < n && y < n) {
          pos[i++] = static_cast<uint8_t>(y * n + x);
        }
      }
    }
  }
  uint8_t pos[64] = {};
};

const ScanOrder& Scan4x4() {
  static const ScanOrder scan(4);
  return scan;
}

const ScanOrder& Scan8x8() {
  static const ScanOrder scan(8);
  return scan;
}

}  // namespace

#define SCALING_FAIL()                                                           \
  do {                                                                           \
    RTC_LOG(LS_ERROR) << "error at line : " << __LINE__ << " in : " << __func__; \
    return false;                                                                \
  } while (0)

bool ParseScalingListData(H265ScalingList* lists, rtc::BitBuffer* reader) {
  // Flat lists stand for the defaults; nothing reads the matrices.
  memset(lists->sl, 16, sizeof(lists->sl));
  memset(lists->sl_dc, 16, sizeof(lists->sl_dc));
  for (int size_id = 0; size_id < 4; ++size_id) {
    const int coef_count = size_id == 0 ? 16 : 64;
    for (int matrix_id = 0; matrix_id < 6; matrix_id += size_id == 3 ? 3 : 1) {
      uint32_t pred_mode_flag = 0;
      if (!reader->ReadBits(&pred_mode_flag, 1)) SCALING_FAIL();
      if (pred_mode_flag == 0) {
        uint32_t delta = 0;
        if (!reader->ReadExpGolomb(&delta)) SCALING_FAIL();
        uint64_t matrix_delta = delta;
        if (size_id == 3) matrix_delta *= 3;
        if (matrix_delta != 0) {
          if (matrix_delta > static_cast<uint64_t>(matrix_id)) {
            RTC_LOG(LS_ERROR) << "Failed to parse: Invalid delta in scaling list data: "
                              << matrix_delta << " " << __LINE__;
            return false;
          }
          const int ref = matrix_id - static_cast<int>(matrix_delta);
          memcpy(lists->sl[size_id][matrix_id], lists->sl[size_id][ref], coef_count);
          if (size_id > 1) lists->sl_dc[size_id - 2][matrix_id] = lists->sl_dc[size_id - 2][ref];
        }
      } else {
        int next_coef = 8;
        if (size_id > 1) {
          int32_t dc_coef_minus8 = 0;
          if (!reader->ReadSignedExpGolomb(&dc_coef_minus8)) SCALING_FAIL();
          if (dc_coef_minus8 < -7 || dc_coef_minus8 > 247) SCALING_FAIL();
          next_coef = dc_coef_minus8 + 8;
          lists->sl_dc[size_id - 2][matrix_id] = static_cast<uint8_t>(next_coef);
        }
        const ScanOrder& scan = size_id == 0 ? Scan4x4() : Scan8x8();
        for (int i = 0; i < coef_count; ++i) {
          int32_t delta_coef = 0;
          if (!reader->ReadSignedExpGolomb(&delta_coef)) SCALING_FAIL();
          if (delta_coef < -128 || delta_coef > 127) SCALING_FAIL();
          next_coef = (next_coef + delta_coef + 256) % 256;
          lists->sl[size_id][matrix_id][scan.pos[i]] = static_cast<uint8_t>(next_coef);
        }
      }
    }
  }
  return true;
}

}  // namespace H265
}  // namespace webrtc
