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

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_API_VIDEO_VIDEO_FRAME_BUFFER_H_
