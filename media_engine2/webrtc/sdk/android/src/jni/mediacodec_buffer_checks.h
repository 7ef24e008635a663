#ifndef MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_BUFFER_CHECKS_H_
#define MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_BUFFER_CHECKS_H_

// The geometry check of MediaCodec's decoded byte buffers and the copy that
// reads through it, a library of its own so that its fuzz target links
// nothing else.

#include <cstddef>
#include <cstdint>

namespace webrtc {
namespace jni {

// Where a byte-buffer picture lies in a MediaCodec output buffer, worked out
// from the reported format and checked against the buffer's capacity; the
// decoder reads the picture only through this.
struct DecodedPictureLayout {
  int stride = 0;         // luma (and NV12 chroma) row stride
  int slice_height = 0;   // luma rows before the chroma planes
  int chroma_height = 0;  // planar: chroma rows to copy
  bool duplicate_last_chroma_row = false;
  size_t bytes_needed = 0;  // from the picture's offset
};

// False when the values cannot describe a picture inside `capacity` bytes
// (negative or odd values where the layout forbids them, a slice height below
// the height, products that overflow, a picture running past the end).
bool ComputeDecodedPictureLayout(int color_format, int width, int height, int stride,
                                 int slice_height, int offset, int size, int64_t capacity,
                                 DecodedPictureLayout* layout);

// Copies the picture at `picture` (the output buffer plus the offset), laid
// out as `layout` says, into I420 planes of width × height.
void CopyDecodedPicture(int color_format, const DecodedPictureLayout& layout,
                        const uint8_t* picture, int width, int height, uint8_t* dst_y,
                        int dst_stride_y, uint8_t* dst_u, int dst_stride_u, uint8_t* dst_v,
                        int dst_stride_v);

}  // namespace jni
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SDK_ANDROID_SRC_JNI_MEDIACODEC_BUFFER_CHECKS_H_
