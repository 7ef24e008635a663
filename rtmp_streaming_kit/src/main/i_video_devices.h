#ifndef RTMP_STREAMING_KIT_SRC_MAIN_I_VIDEO_DEVICES_H_
#define RTMP_STREAMING_KIT_SRC_MAIN_I_VIDEO_DEVICES_H_

// The two device objects the streaming kit hands to the application: its
// camera capturer and its preview renderer. The kit keeps ownership of
// both and ends them when it is released; the application never deletes
// them (the preview's release() ends it early).
//
//   ICameraCapturer* camera = kit->getCameraCapturer();
//   camera->setCameraSource(ICameraCapturer::CAMERA_BACK);
//   IVideoPreviewRenderer* preview = kit->getVideoPreviewRenderer();
//   preview->setView(view);
//
// Thread: any; the kit moves the work onto its major worker.

#include <cstdint>
#include <memory>

#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace qovix {
namespace streaming {

// The application's receiver of camera device failures.
// Thread: the kit's major worker calls it.
class IVideoDeviceEventObserver {
 public:
  virtual ~IVideoDeviceEventObserver() = default;
  virtual void onVideoDeviceError(int error) = 0;
};

struct VideoFormat {
  int32_t width = 640;
  int32_t height = 360;
  int32_t fps = 15;
};

class ICameraCapturer {
 public:
  // The application API's own enum names.
  // NOLINTBEGIN(readability-identifier-naming)
  enum CAMERA_SOURCE : int {
    CAMERA_FRONT = 0,
    CAMERA_BACK = 1,
  };
  // NOLINTEND(readability-identifier-naming)

  // -2 for a source other than the two above.
  virtual int setCameraSource(CAMERA_SOURCE source) = 0;
  virtual CAMERA_SOURCE getCameraSource() = 0;
  virtual void setCaptureFormat(const VideoFormat& format) = 0;
  virtual VideoFormat getCaptureFormat() = 0;
  virtual bool isZoomSupported() = 0;
  // -2 below 1.0 or above getMaxZoom().
  virtual int setZoom(float zoom) = 0;
  // The camera's largest zoom, cut to its whole part.
  virtual float getMaxZoom() = 0;
  virtual bool isFocusSupported() = 0;
  // -2 for a coordinate outside 0 to 1.
  virtual int setFocus(float x, float y) = 0;
  virtual bool isAutoFaceFocusSupported() = 0;
  virtual int setAutoFaceFocus(bool enabled) = 0;
  virtual int setFaceDetection(bool enabled) = 0;
  // Held weakly; false for a null observer.
  virtual bool registerEventObserver(
      const std::shared_ptr<IVideoDeviceEventObserver>& observer) = 0;
  // False for null or an observer never registered.
  virtual bool unregisterEventObserver(IVideoDeviceEventObserver* observer) = 0;
  // Handed to the camera itself; 1 for null.
  virtual int registerCameraCaptureObserverHandler(rtc::ICameraCaptureObserver* observer) = 0;
  virtual int unregisterCameraCaptureObserverHandler(rtc::ICameraCaptureObserver* observer) = 0;

 protected:
  virtual ~ICameraCapturer() = default;
};

class IVideoPreviewRenderer {
 public:
  // Attaches the preview to the camera for a view, detaches it for null.
  virtual int setView(void* view) = 0;
  // 2 fits the view, anything else fills it.
  virtual int setRenderMode(int mode) = 0;
  // 0 mirrors the front camera only, 1 always, other values never; -1
  // while the stream itself is mirrored.
  virtual int setMirrorMode(int mode) = 0;
  // Ends the renderer; the kit makes a new one on the next request.
  virtual void release() = 0;

 protected:
  virtual ~IVideoPreviewRenderer() = default;
};

}  // namespace streaming
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_MAIN_I_VIDEO_DEVICES_H_
