#ifndef TESTING_VIDEO_NODE_FAKES_VIDEO_NODE_FAKES_H_
#define TESTING_VIDEO_NODE_FAKES_VIDEO_NODE_FAKES_H_

// Recording stand-ins of the video nodes' neighbours: the connection's send
// operations (with settable cc type, packet mode and connected state), the
// call's packet receiver, the statistics collector (counting) and the
// first-frame event table; and frame sinks and SDK producers for tests.
// Each records under its own lock; any thread.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media_engine2/webrtc/api/video/video_frame.h"
#include "sek_sdk/src/engine_adapter/video/video_node_interfaces.h"
#include "sek_sdk/src/engine_adapter/video/video_node_services.h"

namespace qovix {
namespace testing {

class FakeVideoConnection : public rtc::IVideoNetworkConnection {
 public:
  std::atomic<int> cc_type{2};
  std::atomic<bool> packet_by_packet{true};
  std::atomic<bool> connected{true};

  int ccType() const override { return cc_type.load(); }
  bool sendsVideoPacketByPacket() const override { return packet_by_packet.load(); }
  bool isConnected() const override { return connected.load(); }
  int sendVideoPacket(rtc::video_packet_t&& packet) override {
    std::lock_guard<std::mutex> lock(mutex);
    packets.push_back(std::move(packet));
    return result();
  }
  int sendVideoFrame(std::vector<rtc::video_packet_t>&& frame) override {
    std::lock_guard<std::mutex> lock(mutex);
    frames.push_back(std::move(frame));
    return result();
  }
  int sendRtcpPacket(rtc::RtcpPacketRecord&& packet) override {
    std::lock_guard<std::mutex> lock(mutex);
    rtcp.push_back(std::move(packet));
    return result();
  }
  int sendVideoReportPacket(rtc::video_report_packet_t&& packet) override {
    std::lock_guard<std::mutex> lock(mutex);
    reports.push_back(std::move(packet));
    return result();
  }
  int broadcastMediaControlPacket(rtc::MediaControlRecord&& packet) override {
    std::lock_guard<std::mutex> lock(mutex);
    broadcasts.push_back(std::move(packet));
    return result();
  }

  std::mutex mutex;
  std::vector<rtc::video_packet_t> packets;
  std::vector<std::vector<rtc::video_packet_t>> frames;
  std::vector<rtc::RtcpPacketRecord> rtcp;
  std::vector<rtc::video_report_packet_t> reports;
  std::vector<rtc::MediaControlRecord> broadcasts;

 private:
  int result() const { return connected.load() ? 0 : -113; }
};

class FakeCallPacketReceiver : public rtc::ICallPacketReceiver {
 public:
  struct Call {
    int mediaType;
    std::string packet;
    int64_t packetTimeUs;
    rtc::ReceivedPacketInfo info;
  };
  std::atomic<int> answer{0};
  int deliverPacket(int media_type, const ::rtc::SharedByteBuffer& packet, int64_t packet_time_us,
                    const rtc::ReceivedPacketInfo* info) override {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back({media_type,
                     std::string(reinterpret_cast<const char*>(packet.cdata()), packet.size()),
                     packet_time_us, info != nullptr ? *info : rtc::ReceivedPacketInfo()});
    return answer.load();
  }
  std::mutex mutex;
  std::vector<Call> calls;
};

class FakeStreamBuilder : public rtc::IVideoStreamBuilder {
 public:
  rtc::ICallPacketReceiver* receiver() override { return &call_receiver; }
  FakeCallPacketReceiver call_receiver;
};

// Counts registrations per kind: +1 register, -1 unregister.
class CountingStatsRegistry : public rtc::IVideoNodeStatsRegistry {
 public:
  void registerRenderer(rtc::VideoNodeRenderer*) override { ++renderers; }
  void unregisterRenderer(rtc::VideoNodeRenderer*) override { --renderers; }
  void registerNetworkSource(rtc::VideoNodeNetworkSource*) override { ++sources; }
  void unregisterNetworkSource(rtc::VideoNodeNetworkSource*) override { --sources; }
  void registerNetworkSink(rtc::VideoNodeNetworkSink*) override { ++sinks; }
  void unregisterNetworkSink(rtc::VideoNodeNetworkSink*) override { --sinks; }
  void registerDataPipe(rtc::VideoDataPipe*) override {
    ++pipes;
    ++pipeRegistrations;
  }
  void unregisterDataPipe(rtc::VideoDataPipe*) override { --pipes; }
  std::atomic<int> renderers{0};
  std::atomic<int> sources{0};
  std::atomic<int> sinks{0};
  std::atomic<int> pipes{0};
  std::atomic<int> pipeRegistrations{0};
};

class RecordingFirstFrameEvents : public rtc::IFirstFrameEvents {
 public:
  void announce(int key, const rtc::FirstFrameRecord& record) override {
    std::lock_guard<std::mutex> lock(mutex);
    keys.push_back(key);
    records.push_back(record);
  }
  std::mutex mutex;
  std::vector<int> keys;
  std::vector<rtc::FirstFrameRecord> records;
};

// Installs the process-wide services for one test and removes them after.
class ScopedVideoNodeServices {
 public:
  ScopedVideoNodeServices()
      : stats(std::make_shared<CountingStatsRegistry>()),
        firstFrames(std::make_shared<RecordingFirstFrameEvents>()) {
    rtc::setVideoNodeStatsRegistry(stats);
    rtc::setFirstFrameEvents(firstFrames);
  }
  ~ScopedVideoNodeServices() {
    rtc::setVideoNodeStatsRegistry(nullptr);
    rtc::setFirstFrameEvents(nullptr);
  }
  std::shared_ptr<CountingStatsRegistry> stats;
  std::shared_ptr<RecordingFirstFrameEvents> firstFrames;
};

// Keeps every frame it receives; waitFor(n) waits until n arrived.
class RecordingFrameSink : public webrtc::VideoFrameSink {
 public:
  void OnFrame(const webrtc::VideoFrame& frame) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(frame);
      hook = on_frame;
    }
    if (hook) hook();
    cv_.notify_all();
  }
  bool waitFor(size_t count, int timeout_ms = 10000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                        [&] { return frames_.size() >= count; });
  }
  std::vector<webrtc::VideoFrame> frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }
  // Runs after each frame is recorded (set before frames flow).
  std::function<void()> on_frame;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<webrtc::VideoFrame> frames_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_VIDEO_NODE_FAKES_VIDEO_NODE_FAKES_H_
