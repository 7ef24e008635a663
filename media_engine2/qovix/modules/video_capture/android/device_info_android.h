#ifndef MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_DEVICE_INFO_ANDROID_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_DEVICE_INFO_ANDROID_H_

// The cameras of the Java capture factory and their capture formats. A
// camera's name is both its display name and its unique id. The camera list
// is read once at Initialize; capabilities are read from Java on each query.
// Thread: its owner's (the camera source).

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "media_engine2/qovix/modules/video_capture/device_info_impl.h"

namespace webrtc {
namespace videocapturemodule {

class DeviceInfoAndroid : public DeviceInfoImpl {
 public:
  DeviceInfoAndroid() = default;
  ~DeviceInfoAndroid() override = default;

  // 0, or -1 when Java fails.
  int32_t Initialize() override;
  int32_t DeviceCount() override;
  int32_t DeviceName(uint32_t index, char* name, uint32_t name_length, char* unique_id,
                     uint32_t unique_id_length, char* product_id,
                     uint32_t product_id_length) override;
  // The first camera (in index order) whose name begins with `id`, or -1.
  int32_t DeviceIndexById(const char* id) const;

  // The VideoType of an Android pixel format; kUnknown for one not taken.
  static VideoType VideoTypeOfPixelFormat(int32_t pixel_format);

 protected:
  int32_t BuildCapabilityList(const char* unique_id) override;

 private:
  std::map<int32_t, std::string> camera_names_;
  int32_t camera_count_ = 0;
};

// Null when Initialize fails.
std::unique_ptr<DeviceInfoAndroid> CreateDeviceInfoAndroid();

}  // namespace videocapturemodule
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_VIDEO_CAPTURE_ANDROID_DEVICE_INFO_ANDROID_H_
