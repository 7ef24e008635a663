#ifndef MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_PLUGIN_VIDEO_FRAME_H_
#define MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_PLUGIN_VIDEO_FRAME_H_

// The reference-counted video frame that video plug-ins read and write: a
// VideoFrame over a raw pixel buffer of the plug-in's pixel kind.
//
//   auto frame = PluginVideoFrame::create(kRawPixelNV12, 640, 360);
//   frame->fill(kRawPixelNV12, 640, 360, 90, pixels);
//
// Used by one thread at a time (the plug-in's caller).

#include <cstddef>
#include <cstdint>

#include "media_engine2/qovix/video_frame_buffer/raw_pixel_buffer.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {

class PluginVideoFrame : public rtc::RefCountInterface {
 public:
  static constexpr int kInvalidArgument = -2;
  static constexpr int kNotSupported = -4;
  static constexpr int kNoBuffer = -8;

  // A frame over a new buffer of `kind` (all times 0, rotation 0); its buffer
  // is empty when the kind is unknown or the pool refuses.
  static rtc::scoped_refptr<PluginVideoFrame> create(int kind, int width, int height);

  void AddRef() const override { ref_count_.IncRef(); }
  int Release() const override;
  bool HasOneRef() const { return ref_count_.HasOneRef(); }

  // Forwarded to the buffer; 0 or null without one.
  int memoryType() const { return 0; }
  int kind() const;
  int width() const;
  int height() const;
  size_t size() const;
  const uint8_t* data() const;
  uint8_t* mutableData();

  int rotation() const { return static_cast<int>(frame_.rotation()); }
  void setRotation(int rotation) { frame_.set_rotation(static_cast<VideoRotation>(rotation)); }
  int64_t timestampUs() const { return frame_.timestamp_us(); }
  void setTimestampUs(int64_t timestamp_us) { frame_.set_timestamp_us(timestamp_us); }

  // New dimensions, in place when the block allows, else over a new buffer
  // (the old bytes copied to its start, as many as fit).
  int resize(int width, int height);
  // Always empty: plug-ins get no side data.
  rtc::scoped_refptr<RawBuffer> sideData() const { return nullptr; }
  // Copies `size()` bytes of the new shape from `src`; a new buffer gets the
  // current time as its timestamp.
  int fill(int kind, int width, int height, int rotation, const uint8_t* src);
  // Texture frames are not supported.
  int textureHandle() const { return kNotSupported; }

  const VideoFrame& frame() const { return frame_; }

 protected:
  PluginVideoFrame();
  ~PluginVideoFrame() override = default;

 private:
  RawBuffer* buffer() const;
  void Rebuild(const rtc::scoped_refptr<RawBuffer>& buffer, VideoRotation rotation,
               int64_t timestamp_us);

  VideoFrame::Builder builder_;
  VideoFrame frame_;
  mutable rtc::RefCounter ref_count_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_VIDEO_FRAME_BUFFER_PLUGIN_VIDEO_FRAME_H_
