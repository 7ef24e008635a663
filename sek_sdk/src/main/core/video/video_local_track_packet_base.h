#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_PACKET_BASE_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_PACKET_BASE_H_

// The base of the local video tracks that carry ready packets (media
// packets, control packets) instead of pictures: they have no filters,
// renderers or encoder settings, so those calls are refused or ignored
// here.

#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/errors/error_code.h"

namespace qovix {
namespace rtc {

class LocalVideoTrackWithoutPictures : public ILocalVideoTrack {
 public:
  void setEnabled(bool /*enabled*/) override {}
  bool addVideoFilter(const qovix_refptr<IVideoFilter>& /*filter*/,
                      VIDEO_MODULE_POSITION /*position*/) override {
    return false;
  }
  bool addRenderer(const qovix_refptr<IVideoSinkBase>& /*sink*/,
                   VIDEO_MODULE_POSITION /*position*/) override {
    return false;
  }
  bool removeRenderer(const qovix_refptr<IVideoSinkBase>& /*sink*/,
                      VIDEO_MODULE_POSITION /*position*/) override {
    return false;
  }
  bool isAttached() const override { return false; }
  int setVideoEncoderConfiguration(const VideoEncoderConfiguration& /*config*/) override {
    return errorResult(kErrNotSupported);
  }
  void setDefaultEncoderConfiguration() override {}
  int getState() { return 0; }
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_LOCAL_TRACK_PACKET_BASE_H_
