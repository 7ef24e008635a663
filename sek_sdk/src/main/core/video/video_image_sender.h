#ifndef SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_IMAGE_SENDER_H_
#define SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_IMAGE_SENDER_H_

// The sender through which the application pushes encoded video images into
// a custom track: each image goes to every sink (the track's image node) on
// the application's thread.
//
//   auto sender = VideoImageSenderImpl::create();
//   auto track = service->createCustomVideoTrack(sender, options);
//   sender->sendEncodedVideoImage(bytes, length, info);
//
// Any thread; the sink set is guarded by its gate.

#include "sek_sdk/src/main/core/media_node_interfaces.h"
#include "sek_sdk/src/utils/observer/observer_set.h"

namespace qovix {
namespace rtc {

class VideoImageSenderImpl : public IVideoEncodedImageSender {
 public:
  static ::rtc::scoped_refptr<VideoImageSenderImpl> create();

  // False for a null buffer or length 0 (no sink is called).
  bool sendEncodedVideoImage(const uint8_t* image, size_t length,
                             const EncodedVideoFrameInfo& info) override;
  void addSink(IVideoEncodedImageSink* sink) override { sinks_.add(sink); }
  void clearSinks() override { sinks_.clear(); }

 protected:
  VideoImageSenderImpl() = default;
  ~VideoImageSenderImpl() override = default;

 private:
  commons::ObserverSet<IVideoEncodedImageSink> sinks_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_VIDEO_VIDEO_IMAGE_SENDER_H_
