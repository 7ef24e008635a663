// Arbitrary received video packets, report packets and compound RTCP
// through the video stream manager's readers: the first byte picks the
// reader and a few header fields, the rest is the packet.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/main/core/video/video_stream_manager.h"

namespace {

class QuietConnection : public qovix::rtc::IVideoStreamConnection {
 public:
  uint32_t localUid() override { return 1; }
  int32_t connectionId() override { return 1; }
  int32_t connectionProfile() override { return 0; }
  uint64_t callContext() override { return 0; }
  std::string userIdOf(uint32_t uid) override { return std::to_string(uid); }
  uint32_t uidOfUserAccount(const std::string&) override { return 0; }
  void muteLocalVideo(bool) override {}
  int attachLocalTrack(qovix::rtc::ILocalVideoTrack*,
                       const qovix::rtc::LocalVideoAttachRecord&) override {
    return 0;
  }
  int detachLocalTrack(qovix::rtc::ILocalVideoTrack*, int32_t) override { return 0; }
  void deliverSenderFeedback(uint32_t, uint32_t, uint16_t, const std::string& data) override {
    total += data.size();
  }
  size_t total = 0;
};

class NoBuilder : public qovix::rtc::IVideoStreamBuilder {
 public:
  qovix::rtc::ICallPacketReceiver* receiver() override { return nullptr; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static QuietConnection* connection = new QuietConnection();
  static std::shared_ptr<NoBuilder>* builder = new std::shared_ptr<NoBuilder>(new NoBuilder());
  static std::shared_ptr<qovix::rtc::VideoStreamManager>* manager = [] {
    qovix::rtc::VideoStreamManagerConfig config;
    config.connection = connection;
    auto* made = new std::shared_ptr<qovix::rtc::VideoStreamManager>(
        qovix::rtc::VideoStreamManager::create(config));
    (*made)->attachToMediaEngine(*builder);
    return made;
  }();
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (selector % 4) {
    case 0: {
      qovix::rtc::ReceivedVideoPacket packet;
      packet.uid = selector;
      packet.payload = bytes;
      packet.version = selector >> 4;
      packet.flags = selector;
      packet.extension = selector * 0x0101u;
      qovix::rtc::VideoPacketInfo info;
      (*manager)->parseVideoPacket(packet, &info);
      (*manager)->onVideoPacket(packet);
      break;
    }
    case 1:
      (*manager)->onVideoReportPacket(selector, 4, bytes);
      break;
    case 2: {
      for (const std::string& part : qovix::rtc::rebuildCompoundRtcp(bytes, 1200)) {
        if (part.empty() || part.size() > 1200) __builtin_trap();
      }
      (*manager)->onVideoRtcpPacket(1, bytes);
      break;
    }
    default: {
      qovix::rtc::MediaFeedbackReport report;
      if (qovix::rtc::readMediaFeedbackReport(bytes, &report) == 0 &&
          report.data.size() + 5 > bytes.size()) {
        __builtin_trap();
      }
      (*manager)->onVideoReportPacket(selector, selector >> 2, bytes);
      break;
    }
  }
  return 0;
}
