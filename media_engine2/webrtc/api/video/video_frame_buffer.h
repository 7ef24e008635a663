#ifndef MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_FRAME_BUFFER_H_
#define MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_FRAME_BUFFER_H_

#include <cstdint>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {

class I420BufferInterface;

// A reference-counted picture. Buffers are not locked: the thread that made a
// buffer writes its pixels before handing it on; afterwards it is only read.
class VideoFrameBuffer : public rtc::RefCountInterface {
 public:
  enum class Type {
    kNative = 0,  // pixels must be converted (ToI420) before they can be read
    kI420 = 1,
    kI422Fake = 5,  // a 4:2:2 picture carried as a 4:2:0 picture of twice the height
  };

  virtual Type type() const = 0;
  virtual int width() const = 0;
  virtual int height() const = 0;
  // The pixels as planar 4:2:0; planar buffers answer themselves.
  virtual rtc::scoped_refptr<I420BufferInterface> ToI420() = 0;

  // This buffer as planar 4:2:0 without conversion. Only for kI420 and
  // kI422Fake buffers; any other kind is a fatal check failure, so callers that
  // may hold native buffers use ToI420.
  rtc::scoped_refptr<I420BufferInterface> GetI420();
  rtc::scoped_refptr<const I420BufferInterface> GetI420() const;

 protected:
  ~VideoFrameBuffer() override = default;
};

// The planar 4:2:0 view. Chroma planes are (width + 1) / 2 by
// (height + 1) / 2, the 4:2:2-in-4:2:0 kind included.
class I420BufferInterface : public VideoFrameBuffer {
 public:
  Type type() const override { return Type::kI420; }
  rtc::scoped_refptr<I420BufferInterface> ToI420() override;

  virtual int ChromaWidth() const { return (width() + 1) / 2; }
  virtual int ChromaHeight() const { return (height() + 1) / 2; }
  virtual int StrideY() const = 0;
  virtual int StrideU() const = 0;
  virtual int StrideV() const = 0;
  virtual const uint8_t* DataY() const = 0;
  virtual const uint8_t* DataU() const = 0;
  virtual const uint8_t* DataV() const = 0;

 protected:
  ~I420BufferInterface() override = default;
};

// A 4:2:0 picture over planes someone else owns; a subclass keeps their
// owner alive for as long as the view lives.
class I420PlanesView : public I420BufferInterface {
 public:
  int width() const override { return width_; }
  int height() const override { return height_; }
  int StrideY() const override { return stride_y_; }
  int StrideU() const override { return stride_u_; }
  int StrideV() const override { return stride_v_; }
  const uint8_t* DataY() const override { return data_y_; }
  const uint8_t* DataU() const override { return data_u_; }
  const uint8_t* DataV() const override { return data_v_; }

 protected:
  // Planes in the order Y, U, V.
  I420PlanesView(int width, int height, const uint8_t* const data[3], const int strides[3])
      : width_(width),
        height_(height),
        stride_y_(strides[0]),
        stride_u_(strides[1]),
        stride_v_(strides[2]),
        data_y_(data[0]),
        data_u_(data[1]),
        data_v_(data[2]) {}
  ~I420PlanesView() override = default;

 private:
  const int width_;
  const int height_;
  const int stride_y_;
  const int stride_u_;
  const int stride_v_;
  const uint8_t* const data_y_;
  const uint8_t* const data_u_;
  const uint8_t* const data_v_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_FRAME_BUFFER_H_
