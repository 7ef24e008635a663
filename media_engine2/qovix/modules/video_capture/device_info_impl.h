#ifndef MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_DEVICE_INFO_IMPL_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_DEVICE_INFO_IMPL_H_

#include <memory>
#include <string>
#include <vector>

#include "media_engine2/qovix/modules/video_capture/video_capture.h"
#include "media_engine2/webrtc/system_wrappers/source/rw_lock.h"

namespace webrtc {
namespace videocapturemodule {

// The base of the platform device lists: caches the capability list of the
// last device asked about and finds the capability closest to a requested
// format (resolution first, then frame rate). Queries may run concurrently
// under the read lock; a query about another device rebuilds the list under
// the write lock.
class DeviceInfoImpl : public CaptureDeviceInfo {
 public:
  DeviceInfoImpl();
  ~DeviceInfoImpl() override;

  int32_t CapabilityCount(const char* unique_id) override;
  int32_t CapabilityAt(const char* unique_id, uint32_t index,
                       CaptureCapability* capability) override;
  int32_t QueryUnsupported(const char* unique_id, int32_t* value) override;
  int32_t FindBestMatchingCapability(const char* unique_id, const CaptureCapability& requested,
                                     CaptureCapability* resulting) override;

  // The index in `caps` of the capability closest to `requested`, or -1.
  static int32_t SelectCapabilityIndex(const std::vector<CaptureCapability>& caps,
                                       const CaptureCapability& requested);
  // The entry closest in size to width x height compared in landscape form:
  // an exact match, else the covering entry closest in area, else the entry
  // closest in area. -1 for a non-positive size, 0 for an empty list.
  static int32_t ClosestResolutionIndex(const std::vector<CaptureCapability>& caps, int32_t width,
                                        int32_t height);
  // Keeps the entries with max(fps - tolerance, 0) < frame rate <=
  // fps + tolerance; returns how many remain.
  static size_t KeepFrameRateWindow(std::vector<CaptureCapability>* caps, int32_t fps,
                                    int32_t tolerance);

 protected:
  // Replaces capabilities_ with the device's list (under the write lock);
  // the number of capabilities or -1.
  virtual int32_t BuildCapabilityList(const char* unique_id) = 0;

  std::vector<CaptureCapability> capabilities_;

 private:
  bool IsLastUsed(const char* unique_id) const;
  // Under the read lock: rebuilds the list for another device (swapping to
  // the write lock and back). -1 when the rebuild fails.
  int32_t EnsureListFor(const char* unique_id);

  const std::unique_ptr<RwLock> lock_;
  std::string last_used_id_;
  bool has_last_used_id_ = false;
};

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_DEVICE_INFO_IMPL_H_
