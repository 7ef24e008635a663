#ifndef MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_RECEIVE_STREAM_TEST_SUPPORT_H_
#define MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_RECEIVE_STREAM_TEST_SUPPORT_H_

// Pieces the receive stream tests share: a decoder that makes a small frame
// from every input, a renderer that counts, and a transport that reads the
// RTCP the stream sends.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "media_engine2/qovix/video_frame_buffer/i420_buffer.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/api/video/video_frame.h"
#include "media_engine2/webrtc/api/video/video_sink_interface.h"
#include "media_engine2/webrtc/api/video_codecs/video_decoder.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/qovix_feedback_message.h"
#include "media_engine2/webrtc/rtc_base/event.h"

namespace webrtc {
namespace test {

// Answers each frame with a 32x16 picture, or with the next scripted result.
class FakeDecoder : public VideoDecoder {
 public:
  int32_t InitDecode(const VideoCodec*, int32_t) override { return 0; }
  int32_t Decode(const EncodedImage& input_image, bool, const CodecSpecificInfo*,
                 int64_t render_time_ms) override {
    ++decoded_;
    VideoFrame frame(I420Buffer::Create(32, 16), input_image.rtp_timestamp, render_time_ms,
                     kVideoRotation_0);
    if (callback_ != nullptr) callback_->OnDecodedFrame(frame, absl::nullopt, absl::nullopt);
    std::lock_guard<std::mutex> lock(mutex_);
    if (results_.empty()) return 0;
    const int32_t result = results_.front();
    results_.erase(results_.begin());
    return result;
  }
  int32_t RegisterDecodeCompleteCallback(Callback* callback) override {
    callback_ = callback;
    return 0;
  }
  int32_t Release() override { return 0; }
  const char* GetImplementationName() const override { return "fake"; }
  void ScriptResult(int32_t result) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(result);
  }
  int decoded() const { return decoded_.load(); }

 private:
  Callback* callback_ = nullptr;
  std::atomic<int> decoded_{0};
  std::mutex mutex_;
  std::vector<int32_t> results_;
};

// Counts rendered frames; signals when `target` is reached.
class CountingRenderer : public rtc::VideoSinkInterface<VideoFrame> {
 public:
  void OnFrame(const VideoFrame& frame) override {
    std::function<void(const VideoFrame&)> inspect;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      timestamps_.push_back(frame.timestamp());
      inspect = inspect_;
    }
    if (inspect) inspect(frame);
    if (++count_ >= target_.load()) reached_.Set();
  }
  void set_target(int target) { target_.store(target); }
  void set_inspector(std::function<void(const VideoFrame&)> inspect) {
    std::lock_guard<std::mutex> lock(mutex_);
    inspect_ = std::move(inspect);
  }
  bool WaitForTarget(int timeout_ms) { return reached_.Wait(timeout_ms); }
  int count() const { return count_.load(); }
  std::vector<uint32_t> timestamps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timestamps_;
  }

 private:
  std::atomic<int> count_{0};
  std::atomic<int> target_{1 << 30};
  rtc::Event reached_{true, false};
  std::mutex mutex_;
  std::vector<uint32_t> timestamps_;
  std::function<void(const VideoFrame&)> inspect_;
};

// Reads the RTCP the stream sends: PLIs are counted, NACKed sequence numbers
// kept. It can refuse packets, as a receiving pipeline that has not started
// yet does.
class RtcpRecorder : public Transport {
 public:
  bool SendRtp(const RtpPacketToSend&, const PacketOptions&) override { return true; }
  bool SendRtcp(const uint8_t* data, size_t length) override {
    if (refusing_.load()) {
      ++refused_;
      return false;
    }
    const uint8_t* end = data + length;
    rtcp::CommonHeader header;
    for (const uint8_t* next = data; next < end; next = header.NextPacket()) {
      if (!header.Parse(next, static_cast<size_t>(end - next))) break;
      if (header.type() == 206 && header.fmt() == 1) ++plis_;
      if (header.type() == 206 &&
          header.fmt() == rtcp::QovixFeedbackMessage::kFeedbackMessageType) {
        rtcp::QovixFeedbackMessage message;
        if (message.Parse(header)) {
          std::lock_guard<std::mutex> lock(mutex_);
          back_channel_.push_back(message.TakeData());
        }
      }
      if (header.type() == 205 && header.fmt() == rtcp::Nack::kFeedbackMessageType) {
        rtcp::Nack nack;
        if (nack.Parse(header)) {
          std::lock_guard<std::mutex> lock(mutex_);
          nacked_.insert(nacked_.end(), nack.packet_ids().begin(), nack.packet_ids().end());
        }
      }
    }
    return true;
  }
  int plis() const { return plis_.load(); }
  void Refuse(bool refuse) { refusing_.store(refuse); }
  int refused() const { return refused_.load(); }
  // Sequence numbers NACKed since the last call.
  std::vector<uint16_t> TakeNacked() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<uint16_t> out;
    out.swap(nacked_);
    return out;
  }
  // The back channel's messages (FMT 20 data, word padding included) since
  // the last call.
  std::vector<std::string> TakeBackChannel() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(back_channel_);
    return out;
  }

 private:
  std::atomic<int> plis_{0};
  std::atomic<bool> refusing_{false};
  std::atomic<int> refused_{0};
  std::mutex mutex_;
  std::vector<uint16_t> nacked_;
  std::vector<std::string> back_channel_;
};

}  // namespace test
}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_VIDEO_VIDEO_RECEIVE_STREAM_TEST_SUPPORT_H_
