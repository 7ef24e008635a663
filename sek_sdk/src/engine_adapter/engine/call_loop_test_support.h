#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_CALL_LOOP_TEST_SUPPORT_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_CALL_LOOP_TEST_SUPPORT_H_

// Pieces of a loop between two calls of the media engine manager for the
// engine tests: a call with its video streams, an in-process wire from one
// call to the other, and a moving picture worth encoding.

#include <atomic>
#include <cstdint>
#include <memory>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/rtc_base/event.h"
#include "media_engine2/webrtc/rtc_base/task_queue.h"
#include "sek_sdk/src/engine_adapter/engine/media_engine_manager_impl.h"
#include "sek_sdk/src/engine_adapter/video/video_call_streams.h"
#include "sek_sdk/src/engine_adapter/video/video_node_encoder.h"

namespace qovix {
namespace testing {

// One video call of `manager` with its video streams.
struct LoopCall {
  LoopCall(rtc::MediaEngineManagerImpl* manager, int32_t start_bps, int32_t max_bps,
           int32_t controller_kind) {
    streams = std::make_shared<rtc::VideoCallStreamFactory>();
    rtc::CallCreateParams params;
    params.video = true;
    params.startBitrateBps = start_bps;
    params.maxBitrateBps = max_bps;
    params.networkControllerKind = controller_kind;
    params.videoStreams = streams;
    call = manager->createCall(params);
    if (call != nullptr) builder = std::make_shared<rtc::CallVideoStreamBuilder>(call, streams);
  }
  ~LoopCall() {
    builder.reset();
    call.reset();
  }
  std::shared_ptr<rtc::VideoCallStreamFactory> streams;
  std::shared_ptr<webrtc::Call> call;
  std::shared_ptr<rtc::CallVideoStreamBuilder> builder;
};

// One direction of the network: each packet is copied and handed to the
// far call on the wire's own queue, never inside the sender's stack. A wire
// that does not carry RTCP only counts it.
class LoopWire : public rtc::VideoPacketTransport {
 public:
  LoopWire(LoopCall* far, bool carries_rtcp)
      : far_(far), carries_rtcp_(carries_rtcp), queue_("LoopWire") {}
  bool SendRtp(const uint8_t* data, size_t length, const webrtc::PacketOptions&) override {
    pass(data, length);
    return true;
  }
  bool SendRtcp(const uint8_t* data, size_t length) override {
    ++rtcp_;
    if (carries_rtcp_) pass(data, length);
    return true;
  }
  int rtcp() const { return rtcp_.load(); }
  // Waits until what was queued so far has been handed over.
  bool drain() {
    ::rtc::Event done(false, false);
    queue_.Post([&done] { done.Set(); });
    return done.Wait(60000);
  }

 private:
  void pass(const uint8_t* data, size_t length) {
    ::rtc::SharedByteBuffer packet(data, length);
    LoopCall* far = far_;
    queue_.Post([far, packet] { far->builder->receiver()->deliverPacket(2, packet, -1, nullptr); });
  }

  LoopCall* const far_;
  const bool carries_rtcp_;
  std::atomic<int> rtcp_{0};
  ::rtc::TaskQueue queue_;
};

// A moving gradient of `width` x `height`, different in every frame, with
// the RTP and capture times of frame `index` at `fps`.
inline webrtc::VideoFrame movingPicture(int index, int width, int height, int fps) {
  ::rtc::scoped_refptr<webrtc::I420Buffer> buffer =
      webrtc::I420Buffer::CreateUnpooled(width, height, width, width / 2, width / 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      buffer->MutableDataY()[y * buffer->StrideY() + x] =
          static_cast<uint8_t>((x * 7 + y * 3 + 5 * index) ^ (x * y + index));
    }
  }
  for (int y = 0; y < height / 2; ++y) {
    for (int x = 0; x < width / 2; ++x) {
      buffer->MutableDataU()[y * buffer->StrideU() + x] = static_cast<uint8_t>(128 + x - index);
      buffer->MutableDataV()[y * buffer->StrideV() + x] = static_cast<uint8_t>(128 - y + index);
    }
  }
  webrtc::VideoFrame frame(buffer, webrtc::kVideoRotation_0, 0);
  frame.set_timestamp(static_cast<uint32_t>(90000 / fps) * static_cast<uint32_t>(index + 1));
  frame.set_timestamp_us(1000000LL + index * 1000000LL / fps);
  return frame;
}

}  // namespace testing
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_CALL_LOOP_TEST_SUPPORT_H_
