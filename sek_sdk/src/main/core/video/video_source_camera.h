#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_SOURCE_CAMERA_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_SOURCE_CAMERA_H_

// The camera capturer node: picks the camera by position ("front" or "back"
// in its device id), opens it through a capture module, negotiates the
// capture format, feeds every frame through its frame pipe downstream,
// keeps capture statistics and reports capture failures (event 1) and
// changes of the captured size or rotation (event 2) on the process's bus.
// The camera's focus-area and face events (8 and 9) go to the registered
// camera observers.
//
//   auto camera = VideoModuleSourceCamera::create(device_worker, modules);
//   camera->setDataWorker(data_worker);
//   camera->connectDownstream(node->sinkPart());
//   camera->start();   // opens the camera on the device worker
//
// Start and stop drive the node's video module ("CameraSource"): its state
// machine runs them, the device settings (only while started) and the
// capture-format changes one at a time on the device worker.
//
// Thread: the ICameraCapturer calls on any thread; start, stop, device and
// configuration tasks on the device worker; frames and statistics on the
// data worker; the statistics copy on the collector's thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/qovix/modules/video_capture/video_capture.h"
#include "sek_sdk/src/engine_adapter/video/video_data_pipe.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_records.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/main/core/video/video_device_events.h"
#include "sek_sdk/src/main/core/video/video_frame_filters.h"
#include "sek_sdk/src/utils/sync/sync_primitives.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {
class BaseWorker;
}
namespace rtc {

class StatsCollector;

// Where camera capture modules come from (the platform's, or a fake).
class ICaptureModuleMaker {
 public:
  virtual ~ICaptureModuleMaker() = default;
  virtual std::unique_ptr<webrtc::CaptureDeviceInfo> createDeviceInfo() = 0;
  // Null when the device cannot be opened. `capture_option` goes to the
  // platform unchanged.
  virtual ::rtc::scoped_refptr<webrtc::VideoCaptureModule> createCaptureModule(
      const char* device_id, bool capture_option) = 0;
};

// The camera's capture statistics, copied whole by the statistics collector.
struct CameraCaptureStats {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bufferType = 0;
  uint32_t frames = 0;
  // The collector's dropped-frame counter: the node hands every frame on, so
  // it stays 0.
  uint32_t droppedFrames = 0;
  int32_t targetFps = 0;
  int32_t fpsDeviationPercent = 0;
  int32_t intervalJitterPercent = 0;
  uint32_t measuredFps = 0;
  uint32_t timestampCount = 0;
  uint32_t windowFrames = 0;
  uint32_t deviationCount = 0;
  int64_t intervalSum = 0;
  int64_t windowStart = 0;
  int64_t previousFrameTime = 0;
  int64_t intervals[59] = {};
  int32_t deviations[5] = {};
  int64_t frameTimes[60] = {};
};

// Adds one frame of `width` x `height` seen at monotonic `now_ms` to
// `stats`, evaluating the frame rate against `target_fps`.
void updateCaptureStats(CameraCaptureStats* stats, int32_t width, int32_t height,
                        int32_t buffer_type, int64_t now_ms, int32_t target_fps);

// A camera source as the statistics collector sees it: a copy of its
// capture statistics, taken on the collector's thread while the source is
// registered.
class CameraSourceStats {
 public:
  virtual CameraCaptureStats captureStats() const = 0;

 protected:
  virtual ~CameraSourceStats() = default;
};

// The collector's reader of camera sources (installed with its maker).
CameraStatsRecord readCameraSourceStats(CameraSourceStats* source);

// Registered with the process's statistics collector while capturing (from
// each successful start to its stop), and gone from it before the node goes.
class VideoModuleSourceCamera : public ICameraCapturer, public CameraSourceStats {
 public:
  static constexpr int kFront = 0;
  static constexpr int kBack = 1;

  static ::rtc::scoped_refptr<VideoModuleSourceCamera> create(
      std::shared_ptr<commons::BaseWorker> device_worker,
      std::shared_ptr<ICaptureModuleMaker> modules);

  // ICameraCapturer
  int setCameraSource(int source) override;
  int switchCamera() override;
  int registerCameraObserver(ICameraCaptureObserver* observer) override;
  int unregisterCameraObserver(ICameraCaptureObserver* observer) override;
  void setCaptureOption(bool platform_frames) override { capture_option_.store(platform_frames); }

  int getCameraSource() const override { return requested_source_.load(); }
  bool isZoomSupported() const override { return zoom_supported_.load(); }
  float getMaxZoom() const override { return max_zoom_.load(); }
  bool isFocusSupported() const override { return focus_supported_.load(); }
  bool isAutoFaceFocusSupported() const override { return auto_face_focus_supported_.load(); }
  // Device settings: applied to an open camera only; 0 always.
  int setZoom(float zoom) override;
  int setFocus(float x, float y) override;
  int setAutoFaceFocus(bool enable) override;
  int setFaceDetection(bool enable) override;
  // A larger format reopens a running camera; others apply at the next
  // start.
  void setCaptureFormat(const VideoFormat& format) override;
  VideoFormat getCaptureFormat() override;

  // Pipeline side. start and stop return at once; the camera opens and
  // closes on the device worker. A start that failed is left by a stop.
  void setDataWorker(std::shared_ptr<commons::BaseWorker> worker);
  void start();
  void stop();
  // The video module is in its started state.
  bool started() const;
  // A start, stop or task of the node runs or waits on the device worker.
  bool busy() const;
  // Where captured frames leave the node (lives as long as the node).
  webrtc::VideoFrameSource* frameSource() { return pipe_.get(); }
  // -2 for a null sink.
  int connectDownstream(webrtc::VideoFrameSink* sink);
  int disconnectDownstream(webrtc::VideoFrameSink* sink);
  // Capture events of kind 0 never disable the camera track.
  bool shouldDisableTrack();

  CameraCaptureStats captureStats() const override;
  std::string deviceId();

 protected:
  VideoModuleSourceCamera(std::shared_ptr<commons::BaseWorker> device_worker,
                          std::shared_ptr<ICaptureModuleMaker> modules);
  ~VideoModuleSourceCamera() override;

 private:
  struct Observers;
  class CameraModule;
  class FocusHandler;
  class FaceHandler;

  // Device worker: the bodies of the module's start and stop.
  bool startOnDevice();
  bool stopOnDevice();
  // Stop, then start with what was asked meanwhile (device, format).
  void restart();
  bool doStart();
  bool doStop();
  std::string findDevice(int source);
  // Any thread; the collector is left outside mutex_, since leaving waits for
  // a read in progress, which takes it.
  void joinCollector();
  void leaveCollector();
  // Runs `task` on the device worker, in turn with start and stop, only
  // while started and only on an open camera.
  void runDeviceTask(std::function<void(webrtc::VideoCaptureModule*)> task);
  // Data worker.
  void processFrame(const webrtc::VideoFrame& in, webrtc::VideoFrame& out);

  const std::shared_ptr<commons::BaseWorker> device_worker_;
  const std::shared_ptr<ICaptureModuleMaker> modules_;
  std::shared_ptr<VideoDataPipe> pipe_;
  std::shared_ptr<CameraModule> module_;
  std::shared_ptr<Observers> observers_;
  std::shared_ptr<FocusHandler> focus_handler_;
  std::shared_ptr<FaceHandler> face_handler_;
  std::atomic<int> requested_source_{kFront};
  std::atomic<bool> capture_option_{true};
  // The camera is open and its frames flow (set and cleared on the device
  // worker by the start and stop bodies).
  std::atomic<bool> started_{false};
  std::atomic<bool> zoom_supported_{false};
  std::atomic<float> max_zoom_{0.0f};
  std::atomic<bool> focus_supported_{false};
  std::atomic<bool> auto_face_focus_supported_{false};
  std::atomic<bool> first_frame_logged_{false};

  // Device worker only.
  ::rtc::scoped_refptr<webrtc::VideoCaptureModule> capture_module_;
  int source_in_use_ = kFront;
  bool format_recorded_ = false;
  VideoFormat last_set_format_;

  mutable commons::Mutex mutex_;
  std::shared_ptr<commons::BaseWorker> data_worker_ GUARDED_BY(mutex_);
  VideoFormat capture_format_ GUARDED_BY(mutex_){640, 360, 15};
  std::string device_id_ GUARDED_BY(mutex_);
  // Written per frame on the data worker, cleared on the device worker and
  // copied by the collector: one lock for all three.
  CameraCaptureStats stats_ GUARDED_BY(mutex_);
  // The collector the node joined, left even after the process has changed
  // collectors.
  std::shared_ptr<StatsCollector> collector_ GUARDED_BY(mutex_);

  // Data worker only.
  int32_t last_width_ = 0;
  int32_t last_height_ = 0;
  int32_t last_rotation_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_SOURCE_CAMERA_H_
