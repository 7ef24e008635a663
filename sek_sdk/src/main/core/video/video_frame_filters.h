#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_FRAME_FILTERS_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_FRAME_FILTERS_H_

// The three built-in filters of a local video track's encoder chain, each in
// its own filter node, in this order:
//
//   VideoFrameAdapter  restamps, crops and scales frames to the output format
//   VideoFrameRotator  turns rotated frames upright once rotation is applied
//   VideoFrameMirror   flips frames when the track's mirror mode asks for it
//
//   auto adapter = VideoFrameAdapter::create();
//   adapter->setOutputFormat({640, 360, 15}, /*fixed=*/true);
//   auto node = std::make_shared<VideoNodeFilter>(control, data, adapter);
//
// Thread: adaptFrame on the track's data worker; setEnabled,
// setOutputFormat and onSinkWantsChanged on the major worker.

#include <atomic>
#include <cstdint>
#include <memory>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/media/base/videoadapter.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "media_engine2/webrtc/rtc_base/timestamp_aligner.h"
#include "sek_sdk/src/engine_adapter/video/video_node_interfaces.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

// The frame interval the adapter asks for at `fps`; 100000 ns for 0.
int64_t frameIntervalNs(int32_t fps);

// What the track tells its built-in filters besides enabling them.
class IVideoTrackFilter : public IVideoFilter {
 public:
  // `fixed`: the output is exactly `format` (the track's encoder size), not
  // at most it.
  virtual void setOutputFormat(const VideoFormat& format, bool fixed) {
    (void)format;
    (void)fixed;
  }
  bool usesRawFrames() final { return false; }
  // Never asked for: these filters work on engine frames only.
  bool adaptRawFrame(const media::base::VideoFrame& in, media::base::VideoFrame& out) final {
    out = in;
    return true;
  }
  void setEnabled(bool enabled) final;
  bool isEnabled() final;

 protected:
  explicit IVideoTrackFilter(bool enabled) : enabled_(enabled) {}
  ~IVideoTrackFilter() override = default;
  // The flag without an API trace line, for the per-frame path.
  bool isEnabledQuiet() const { return enabled_.load(); }

 private:
  std::atomic<bool> enabled_;
};

// Java's buffers are cropped and scaled by Java (a frame is dropped when the
// thread cannot reach the VM); the others in I420.
class VideoFrameAdapter : public IVideoTrackFilter {
 public:
  static ::rtc::scoped_refptr<VideoFrameAdapter> create();

  void setOutputFormat(const VideoFormat& format, bool fixed) override;
  void onSinkWantsChanged(const ::rtc::VideoSinkWants& wants) override;
  bool adaptFrame(const webrtc::VideoFrame& in, webrtc::VideoFrame& out) override;

  VideoFormat outputFormat() const;

 protected:
  VideoFrameAdapter();
  ~VideoFrameAdapter() override;

 private:
  // Only the data worker aligns timestamps.
  ::rtc::TimestampAligner aligner_;
  mutable commons::Mutex mutex_;
  VideoFormat format_ GUARDED_BY(mutex_);
  bool fixed_ GUARDED_BY(mutex_) = false;
  // Has its own lock; held under mutex_ so that a size decision sees one
  // format.
  cricket::VideoAdapter adapter_;
};

// The Java layer's pixel work on buffers Java holds (camera textures,
// Java-backed planes), installed when the library is loaded
// (sek_sdk/src/sys/android/java_frame_filters.h), so that such buffers are
// transformed by Java instead of being read back to I420 here.
class IJavaFrameBuffers {
 public:
  virtual ~IJavaFrameBuffers() = default;
  // Whether `buffer` is one of Java's; other native buffers (a plug-in's
  // raw block) take the I420 road.
  virtual bool isJavaBuffer(const webrtc::VideoFrameBuffer& buffer) = 0;
  // A new buffer of scale_width x scale_height holding the crop rectangle
  // of `buffer`; null when the thread cannot reach the Java VM or Java
  // fails.
  virtual ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> cropAndScale(
      webrtc::VideoFrameBuffer& buffer, int crop_x, int crop_y, int crop_width, int crop_height,
      int scale_width, int scale_height) = 0;
  // `buffer` mirrored for a frame of `rotation` degrees; null as above or
  // when Java cannot mirror it.
  virtual ::rtc::scoped_refptr<webrtc::VideoFrameBuffer> mirror(webrtc::VideoFrameBuffer& buffer,
                                                                int rotation) = 0;
};
// Installs the process's Java pixel work (static lifetime; null: none).
void setJavaFrameBuffers(IJavaFrameBuffers* buffers);

// A rotator's Java peer, made by the maker the Java layer installs when the
// library is loaded (sek_sdk/src/sys/android/java_frame_filters.h).
class IJavaFrameRotation {
 public:
  virtual ~IJavaFrameRotation() = default;
  // `out` is `in` turned upright (rotation 0); false drops the frame.
  virtual bool rotate(const webrtc::VideoFrame& in, webrtc::VideoFrame* out) = 0;
};
using JavaFrameRotationMaker = std::unique_ptr<IJavaFrameRotation> (*)();
// Rotators made afterwards get a peer from `maker` (null: none).
void setJavaFrameRotationMaker(JavaFrameRotationMaker maker);

// Under Java the frames are turned by the rotator's Java peer, so that Java
// buffers stay Java's; without one, in I420.
class VideoFrameRotator : public IVideoTrackFilter {
 public:
  static ::rtc::scoped_refptr<VideoFrameRotator> create();

  // A fixed format applies rotation for good.
  void setOutputFormat(const VideoFormat& format, bool fixed) override;
  void onSinkWantsChanged(const ::rtc::VideoSinkWants& wants) override;
  bool adaptFrame(const webrtc::VideoFrame& in, webrtc::VideoFrame& out) override;

  bool rotationApplied() const { return rotation_applied_.load(); }
  bool hasJavaPeer() const { return java_peer_ != nullptr; }

 protected:
  VideoFrameRotator();
  ~VideoFrameRotator() override;

 private:
  // Set once, never cleared.
  std::atomic<bool> rotation_applied_{false};
  // Made at creation; only the data worker uses it.
  const std::unique_ptr<IJavaFrameRotation> java_peer_;
};

// Flips horizontally for rotations 0 and 180 and vertically for 90 and 270,
// so that the picture is mirrored left to right once it is shown upright.
// Java's buffers are mirrored by Java; a frame Java cannot mirror is
// dropped.
class VideoFrameMirror : public IVideoTrackFilter {
 public:
  static ::rtc::scoped_refptr<VideoFrameMirror> create();

  bool adaptFrame(const webrtc::VideoFrame& in, webrtc::VideoFrame& out) override;

 protected:
  VideoFrameMirror();
  ~VideoFrameMirror() override;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_FRAME_FILTERS_H_
