#include "sek_sdk/src/main/core/video/video_image_sender.h"

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"

namespace qovix {
namespace rtc {

::rtc::scoped_refptr<VideoImageSenderImpl> VideoImageSenderImpl::create() {
  return ::rtc::scoped_refptr<VideoImageSenderImpl>(
      new ::rtc::RefCountedObject<VideoImageSenderImpl>());
}

bool VideoImageSenderImpl::sendEncodedVideoImage(const uint8_t* image, size_t length,
                                                 const EncodedVideoFrameInfo& info) {
  QOVIX_API_TRACE_LIMITED(this,
                          "imageBuffer:%p, length:%lu, videoEncodedFrameInfo:(codecType:%d, "
                          "width:%d, height:%d, framesPerSecond:%d, frameType:%d, rotation:%d, "
                          "trackId:%d, renderTimeMs:%lld, uid:%u)",
                          static_cast<const void*>(image), static_cast<unsigned long>(length),
                          info.codecType, info.width, info.height, info.framesPerSecond,
                          info.frameType, info.rotation, info.trackId,
                          static_cast<long long>(info.captureTimeMs), info.uid);
  if (image == nullptr || length == 0) return false;
  sinks_.notify([&](IVideoEncodedImageSink* sink) { sink->onEncodedVideoImage(image, length, info); });
  return true;
}

}  // namespace rtc
}  // namespace qovix
