// Pixel natives of the Java buffer classes and YuvHelper. Every plane a call
// touches is checked against its buffer's capacity (the array length for
// NV21) and every crop rectangle against the source size where it is known;
// a call that fails a check writes nothing and logs (rate-limited).

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "libyuv/convert_from.h"
#include "libyuv/planar_functions.h"
#include "libyuv/rotate.h"
#include "libyuv/scale.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/sdk/android/src/jni/video_natives.h"

namespace {

struct Plane {
  uint8_t* data = nullptr;
  int64_t capacity = 0;
};

Plane DirectPlane(JNIEnv* env, jobject buffer) {
  Plane plane;
  if (buffer == nullptr) return plane;
  plane.data = static_cast<uint8_t*>(env->GetDirectBufferAddress(buffer));
  plane.capacity = plane.data == nullptr ? 0 : env->GetDirectBufferCapacity(buffer);
  return plane;
}

// True when `rows` rows of `row_bytes` bytes, starting at column `col` of
// row `row`, lie inside the plane.
bool Fits(const Plane& plane, int64_t stride, int64_t col, int64_t row, int64_t row_bytes,
          int64_t rows) {
  if (plane.data == nullptr || stride < row_bytes || row_bytes <= 0 || rows <= 0 || col < 0 ||
      row < 0) {
    return false;
  }
  const int64_t end = (row + rows - 1) * stride + col + row_bytes;
  return end <= plane.capacity;
}

void LogRefused(const char* native) {
  // A broken caller calls once per frame: the first lines say what happened,
  // then one line per 300 refusals.
  static std::atomic<uint32_t> refusals{0};
  const uint32_t count = refusals.fetch_add(1, std::memory_order_relaxed);
  if (count < 10 || count % 300 == 0) {
    RTC_LOG(LS_ERROR) << native << ": rectangle or buffer out of bounds, nothing written ("
                      << (count + 1) << " refused)";
  }
}

// For reads only: rows may be wider than the stride (the chroma pairs of an
// odd-width semi-planar row), as long as every byte lies inside the plane.
bool ReadFits(const Plane& plane, int64_t stride, int64_t col, int64_t row, int64_t row_bytes,
              int64_t rows) {
  if (plane.data == nullptr || stride <= 0 || row_bytes <= 0 || rows <= 0 || col < 0 || row < 0) {
    return false;
  }
  return (row + rows - 1) * stride + col + row_bytes <= plane.capacity;
}

bool ValidRect(int x, int y, int width, int height) {
  return x >= 0 && y >= 0 && width > 0 && height > 0;
}

// The destination of a crop-and-scale: a whole planar picture.
bool DestinationFits(const Plane& y, int stride_y, const Plane& u, int stride_u, const Plane& v,
                     int stride_v, int width, int height) {
  const int64_t chroma_width = (static_cast<int64_t>(width) + 1) / 2;
  const int64_t chroma_height = (static_cast<int64_t>(height) + 1) / 2;
  return width > 0 && height > 0 && Fits(y, stride_y, 0, 0, width, height) &&
         Fits(u, stride_u, 0, 0, chroma_width, chroma_height) &&
         Fits(v, stride_v, 0, 0, chroma_width, chroma_height);
}

}  // namespace

void JNICALL Java_io_qovix_base_JavaI420Buffer_nativeCropAndScaleI420(
    JNIEnv* env, jclass, jobject j_src_y, jint src_stride_y, jobject j_src_u, jint src_stride_u,
    jobject j_src_v, jint src_stride_v, jint crop_x, jint crop_y, jint crop_width, jint crop_height,
    jobject j_dst_y, jint dst_stride_y, jobject j_dst_u, jint dst_stride_u, jobject j_dst_v,
    jint dst_stride_v, jint scale_width, jint scale_height) {
  const Plane src_y = DirectPlane(env, j_src_y);
  const Plane src_u = DirectPlane(env, j_src_u);
  const Plane src_v = DirectPlane(env, j_src_v);
  const Plane dst_y = DirectPlane(env, j_dst_y);
  const Plane dst_u = DirectPlane(env, j_dst_u);
  const Plane dst_v = DirectPlane(env, j_dst_v);
  const int64_t chroma_x = crop_x / 2;
  const int64_t chroma_y = crop_y / 2;
  const int64_t chroma_width = (static_cast<int64_t>(crop_width) + 1) / 2;
  const int64_t chroma_height = (static_cast<int64_t>(crop_height) + 1) / 2;
  if (!ValidRect(crop_x, crop_y, crop_width, crop_height) ||
      static_cast<int64_t>(crop_x) + crop_width > src_stride_y ||
      !Fits(src_y, src_stride_y, crop_x, crop_y, crop_width, crop_height) ||
      !Fits(src_u, src_stride_u, chroma_x, chroma_y, chroma_width, chroma_height) ||
      !Fits(src_v, src_stride_v, chroma_x, chroma_y, chroma_width, chroma_height) ||
      !DestinationFits(dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v, dst_stride_v, scale_width,
                       scale_height)) {
    LogRefused("nativeCropAndScaleI420");
    return;
  }
  libyuv::I420Scale(src_y.data + crop_x + static_cast<int64_t>(crop_y) * src_stride_y, src_stride_y,
                    src_u.data + chroma_x + chroma_y * src_stride_u, src_stride_u,
                    src_v.data + chroma_x + chroma_y * src_stride_v, src_stride_v, crop_width,
                    crop_height, dst_y.data, dst_stride_y, dst_u.data, dst_stride_u, dst_v.data,
                    dst_stride_v, scale_width, scale_height, libyuv::kFilterBox);
}

namespace {

// Crop of a semi-planar picture (luma, then interleaved chroma pairs) scaled
// into planar destinations; `swap_chroma` for V-first (NV21) data.
void CropAndScaleSemiPlanar(const uint8_t* y, const uint8_t* uv, int stride, int crop_x, int crop_y,
                            int crop_width, int crop_height, bool swap_chroma, const Plane& dst_y,
                            int dst_stride_y, const Plane& dst_u, int dst_stride_u,
                            const Plane& dst_v, int dst_stride_v, int scale_width,
                            int scale_height) {
  const int chroma_width = (crop_width + 1) / 2;
  const int chroma_height = (crop_height + 1) / 2;
  const uint8_t* y_start = y + crop_x + static_cast<int64_t>(crop_y) * stride;
  const uint8_t* uv_start = uv + 2 * (crop_x / 2) + static_cast<int64_t>(crop_y / 2) * stride;
  // Split fills both planes whole, so the temporary is left uninitialised
  // (zero-filling it cost as much as the split on a camera frame).
  const size_t chroma_size = static_cast<size_t>(chroma_width) * chroma_height;
  std::unique_ptr<uint8_t[]> temp(new uint8_t[2 * chroma_size]);
  uint8_t* first = temp.get();
  uint8_t* second = temp.get() + chroma_size;
  libyuv::SplitUVPlane(uv_start, stride, first, chroma_width, second, chroma_width, chroma_width,
                       chroma_height);
  const uint8_t* u = swap_chroma ? second : first;
  const uint8_t* v = swap_chroma ? first : second;
  libyuv::I420Scale(y_start, stride, u, chroma_width, v, chroma_width, crop_width, crop_height,
                    dst_y.data, dst_stride_y, dst_u.data, dst_stride_u, dst_v.data, dst_stride_v,
                    scale_width, scale_height, libyuv::kFilterBox);
}

bool SemiPlanarSourceFits(const Plane& src, int64_t stride, int64_t uv_offset, int crop_x,
                          int crop_y, int crop_width, int crop_height) {
  if (uv_offset < 0 || uv_offset > src.capacity) return false;
  Plane uv{src.data == nullptr ? nullptr : src.data + uv_offset, src.capacity - uv_offset};
  const int64_t chroma_width = (static_cast<int64_t>(crop_width) + 1) / 2;
  const int64_t chroma_height = (static_cast<int64_t>(crop_height) + 1) / 2;
  return Fits(src, stride, crop_x, crop_y, crop_width, crop_height) &&
         ReadFits(uv, stride, 2 * (crop_x / 2), crop_y / 2, 2 * chroma_width, chroma_height);
}

}  // namespace

void JNICALL Java_io_qovix_base_NV12Buffer_nativeCropAndScale(
    JNIEnv* env, jclass, jint crop_x, jint crop_y, jint crop_width, jint crop_height,
    jint scale_width, jint scale_height, jobject j_src, jint src_width, jint src_height,
    jint src_stride, jint src_slice_height, jobject j_dst_y, jint dst_stride_y, jobject j_dst_u,
    jint dst_stride_u, jobject j_dst_v, jint dst_stride_v) {
  const Plane src = DirectPlane(env, j_src);
  const Plane dst_y = DirectPlane(env, j_dst_y);
  const Plane dst_u = DirectPlane(env, j_dst_u);
  const Plane dst_v = DirectPlane(env, j_dst_v);
  const int64_t uv_offset = static_cast<int64_t>(src_slice_height) * src_stride;
  if (!ValidRect(crop_x, crop_y, crop_width, crop_height) ||
      static_cast<int64_t>(crop_x) + crop_width > src_width ||
      static_cast<int64_t>(crop_y) + crop_height > src_height || src_slice_height < src_height ||
      !SemiPlanarSourceFits(src, src_stride, uv_offset, crop_x, crop_y, crop_width, crop_height) ||
      !DestinationFits(dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v, dst_stride_v, scale_width,
                       scale_height)) {
    LogRefused("NV12Buffer.nativeCropAndScale");
    return;
  }
  CropAndScaleSemiPlanar(src.data, src.data + uv_offset, src_stride, crop_x, crop_y, crop_width,
                         crop_height, false, dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v,
                         dst_stride_v, scale_width, scale_height);
}

void JNICALL Java_io_qovix_base_NV21Buffer_nativeCropAndScale(
    JNIEnv* env, jclass, jint crop_x, jint crop_y, jint crop_width, jint crop_height,
    jint scale_width, jint scale_height, jbyteArray j_src, jint src_width, jint src_height,
    jobject j_dst_y, jint dst_stride_y, jobject j_dst_u, jint dst_stride_u, jobject j_dst_v,
    jint dst_stride_v) {
  const Plane dst_y = DirectPlane(env, j_dst_y);
  const Plane dst_u = DirectPlane(env, j_dst_u);
  const Plane dst_v = DirectPlane(env, j_dst_v);
  if (j_src == nullptr) {
    LogRefused("NV21Buffer.nativeCropAndScale");
    return;
  }
  const jsize length = env->GetArrayLength(j_src);
  // Pinned, not copied (a camera frame is megabytes); no JNI call until the
  // release below.
  auto* bytes = static_cast<jbyte*>(env->GetPrimitiveArrayCritical(j_src, nullptr));
  if (bytes == nullptr) return;
  const Plane src{reinterpret_cast<uint8_t*>(bytes), length};
  const int64_t uv_offset = static_cast<int64_t>(src_height) * src_width;
  if (!ValidRect(crop_x, crop_y, crop_width, crop_height) ||
      static_cast<int64_t>(crop_x) + crop_width > src_width ||
      static_cast<int64_t>(crop_y) + crop_height > src_height ||
      !SemiPlanarSourceFits(src, src_width, uv_offset, crop_x, crop_y, crop_width, crop_height) ||
      !DestinationFits(dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v, dst_stride_v, scale_width,
                       scale_height)) {
    env->ReleasePrimitiveArrayCritical(j_src, bytes, JNI_ABORT);
    LogRefused("NV21Buffer.nativeCropAndScale");
    return;
  }
  CropAndScaleSemiPlanar(src.data, src.data + uv_offset, src_width, crop_x, crop_y, crop_width,
                         crop_height, true, dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v,
                         dst_stride_v, scale_width, scale_height);
  env->ReleasePrimitiveArrayCritical(j_src, bytes, JNI_ABORT);
}

void JNICALL Java_io_qovix_base_internal_video_YuvHelper_nativeCopyPlane(
    JNIEnv* env, jclass, jobject j_src, jint src_stride, jobject j_dst, jint dst_stride, jint width,
    jint height) {
  const Plane src = DirectPlane(env, j_src);
  const Plane dst = DirectPlane(env, j_dst);
  if (!Fits(src, src_stride, 0, 0, width, height) || !Fits(dst, dst_stride, 0, 0, width, height)) {
    LogRefused("YuvHelper.nativeCopyPlane");
    return;
  }
  libyuv::CopyPlane(src.data, src_stride, dst.data, dst_stride, width, height);
}

void JNICALL Java_io_qovix_base_internal_video_YuvHelper_nativeI420Copy(
    JNIEnv* env, jclass, jobject j_src_y, jint src_stride_y, jobject j_src_u, jint src_stride_u,
    jobject j_src_v, jint src_stride_v, jobject j_dst_y, jint dst_stride_y, jobject j_dst_u,
    jint dst_stride_u, jobject j_dst_v, jint dst_stride_v, jint width, jint height) {
  const Plane src_y = DirectPlane(env, j_src_y);
  const Plane src_u = DirectPlane(env, j_src_u);
  const Plane src_v = DirectPlane(env, j_src_v);
  const Plane dst_y = DirectPlane(env, j_dst_y);
  const Plane dst_u = DirectPlane(env, j_dst_u);
  const Plane dst_v = DirectPlane(env, j_dst_v);
  if (!DestinationFits(src_y, src_stride_y, src_u, src_stride_u, src_v, src_stride_v, width,
                       height) ||
      !DestinationFits(dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v, dst_stride_v, width,
                       height)) {
    LogRefused("YuvHelper.nativeI420Copy");
    return;
  }
  libyuv::I420Copy(src_y.data, src_stride_y, src_u.data, src_stride_u, src_v.data, src_stride_v,
                   dst_y.data, dst_stride_y, dst_u.data, dst_stride_u, dst_v.data, dst_stride_v,
                   width, height);
}

void JNICALL Java_io_qovix_base_internal_video_YuvHelper_nativeI420ToNV12(
    JNIEnv* env, jclass, jobject j_src_y, jint src_stride_y, jobject j_src_u, jint src_stride_u,
    jobject j_src_v, jint src_stride_v, jobject j_dst_y, jint dst_stride_y, jobject j_dst_uv,
    jint dst_stride_uv, jint width, jint height) {
  const Plane src_y = DirectPlane(env, j_src_y);
  const Plane src_u = DirectPlane(env, j_src_u);
  const Plane src_v = DirectPlane(env, j_src_v);
  const Plane dst_y = DirectPlane(env, j_dst_y);
  const Plane dst_uv = DirectPlane(env, j_dst_uv);
  const int64_t chroma_width = (static_cast<int64_t>(width) + 1) / 2;
  const int64_t chroma_height = (static_cast<int64_t>(height) + 1) / 2;
  if (!DestinationFits(src_y, src_stride_y, src_u, src_stride_u, src_v, src_stride_v, width,
                       height) ||
      !Fits(dst_y, dst_stride_y, 0, 0, width, height) ||
      !Fits(dst_uv, dst_stride_uv, 0, 0, 2 * chroma_width, chroma_height)) {
    LogRefused("YuvHelper.nativeI420ToNV12");
    return;
  }
  libyuv::I420ToNV12(src_y.data, src_stride_y, src_u.data, src_stride_u, src_v.data, src_stride_v,
                     dst_y.data, dst_stride_y, dst_uv.data, dst_stride_uv, width, height);
}

void JNICALL Java_io_qovix_base_internal_video_YuvHelper_nativeI420Rotate(
    JNIEnv* env, jclass, jobject j_src_y, jint src_stride_y, jobject j_src_u, jint src_stride_u,
    jobject j_src_v, jint src_stride_v, jobject j_dst_y, jint dst_stride_y, jobject j_dst_u,
    jint dst_stride_u, jobject j_dst_v, jint dst_stride_v, jint src_width, jint src_height,
    jint rotation_mode) {
  const Plane src_y = DirectPlane(env, j_src_y);
  const Plane src_u = DirectPlane(env, j_src_u);
  const Plane src_v = DirectPlane(env, j_src_v);
  const Plane dst_y = DirectPlane(env, j_dst_y);
  const Plane dst_u = DirectPlane(env, j_dst_u);
  const Plane dst_v = DirectPlane(env, j_dst_v);
  const bool quarter = rotation_mode == 90 || rotation_mode == 270;
  const int dst_width = quarter ? src_height : src_width;
  const int dst_height = quarter ? src_width : src_height;
  if ((rotation_mode != 0 && !quarter && rotation_mode != 180) ||
      !DestinationFits(src_y, src_stride_y, src_u, src_stride_u, src_v, src_stride_v, src_width,
                       src_height) ||
      !DestinationFits(dst_y, dst_stride_y, dst_u, dst_stride_u, dst_v, dst_stride_v, dst_width,
                       dst_height)) {
    LogRefused("YuvHelper.nativeI420Rotate");
    return;
  }
  libyuv::I420Rotate(src_y.data, src_stride_y, src_u.data, src_stride_u, src_v.data, src_stride_v,
                     dst_y.data, dst_stride_y, dst_u.data, dst_stride_u, dst_v.data, dst_stride_v,
                     src_width, src_height, static_cast<libyuv::RotationMode>(rotation_mode));
}
