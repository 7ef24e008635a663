// Arbitrary received audio records into the audio stream manager's packet
// routing: each record names a user, an SSRC hint, a mode and a declared
// length, then payload bytes that reach the real network source node.
// The whole input is also read as a receive report.
// Record layout: uid (1), hint (4, little-endian), mode (1, signed),
// declared length (2), payload length (1), payload.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sek_sdk/src/engine_adapter/audio/audio_network_nodes.h"
#include "sek_sdk/src/main/core/audio/audio_stream_manager.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/audio_track_fakes/audio_track_fakes.h"

namespace {

using qovix::rtc::IncomingAudioPacket;

class NullCall : public qovix::rtc::ICallPacketReceiver {
 public:
  int deliverPacket(int, const ::rtc::SharedByteBuffer& packet, int64_t,
                    const qovix::rtc::ReceivedPacketInfo*) override {
    return packet.size() % 5 == 0 ? 1 : 0;
  }
};

class Connection : public qovix::rtc::IAudioStreamConnection {
 public:
  uint32_t localUid() override { return 1; }
  uint32_t channelNumber() override { return 9; }
  // Even uids have an account.
  bool userAccountOf(uint32_t uid, std::string* account) override {
    if (uid % 2 != 0) return false;
    *account = "u" + std::to_string(uid);
    return true;
  }
  uint32_t uidOf(const std::string&) override { return 0; }
  bool connected() override { return true; }
  void muteLocalAudio(bool) override {}
  int sendAudioRecord(const qovix::rtc::ConnectionAudioPacket&, uint16_t) override { return 0; }
  bool remotePeerFlag(const std::string&) override { return false; }
  int64_t callStartMs() override { return 0; }
};

class Engine : public qovix::rtc::IAudioStreamEngine {
 public:
  Engine(std::shared_ptr<qovix::rtc::IAudioProcessorNode> processor)
      : processor_(std::move(processor)),
        call_(std::make_shared<NullCall>()),
        source_(nullptr, call_) {}
  std::shared_ptr<qovix::rtc::AudioNodeBase> networkSinkNode() override { return nullptr; }
  bool startNodes() override { return true; }
  void stopNodes() override {}
  std::shared_ptr<qovix::rtc::IAudioProcessorNode> processorNode() override { return processor_; }
  bool deliverPacket(const IncomingAudioPacket& packet, uint32_t ssrc) override {
    source_.deliverPacket(packet, ssrc);
    return true;
  }
  void attachTxMixer() override {}
  void detachTxMixer() override {}
  void applyAudioProfile(int32_t) override {}
  bool localStatistics(qovix::rtc::LocalAudioDetailedStats*) override { return false; }
  int adjustPlaybackSignalVolume(int) override { return 0; }
  int getPlaybackSignalVolume(int*) override { return 0; }
  void setPlayoutFormat(uint32_t, size_t) override {}
  bool pullPlayout(int16_t*, size_t) override { return false; }
  int attachDump(const std::string&, std::unique_ptr<qovix::rtc::AudioDumpFile>) override {
    return -1;
  }
  void detachDump(const std::string&) override {}
  bool startAecDump(const std::string&, int64_t,
                    const std::shared_ptr<::rtc::TaskQueue>&) override {
    return false;
  }
  void stopAecDump() override {}

 private:
  std::shared_ptr<qovix::rtc::IAudioProcessorNode> processor_;
  std::shared_ptr<NullCall> call_;
  qovix::rtc::AudioNetworkSourceNode source_;
};

struct World {
  World() {
    qovix::commons::initUtilities();
    engine_fakes = std::make_shared<qovix::testing::FakeAudioTrackEngine>();
    processor = std::make_shared<qovix::testing::FakeStreamsProcessorNode>(
        &engine_fakes->state()->wrapper_);
  }
  std::shared_ptr<qovix::testing::FakeAudioTrackEngine> engine_fakes;
  std::shared_ptr<qovix::testing::FakeStreamsProcessorNode> processor;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World* world = new World();
  // The receive report reader: whatever it accepts packs back to the same
  // bytes.
  qovix::rtc::AudioReceiveReport report;
  const std::string whole(reinterpret_cast<const char*>(data), size);
  if (qovix::rtc::unpackAudioReceiveReport(whole, &report) &&
      qovix::rtc::packAudioReceiveReport(report) != whole) {
    __builtin_trap();
  }
  qovix::rtc::AudioStreamManagerConfig config;
  config.connection = std::make_shared<Connection>();
  config.engine = std::make_shared<Engine>(world->processor);
  auto manager = std::make_unique<qovix::rtc::AudioStreamManager>(config);
  size_t at = 0;
  constexpr size_t kHeader = 9;
  while (size - at >= kHeader) {
    IncomingAudioPacket packet;
    packet.uid = data[at] % 8;
    const uint32_t hint = static_cast<uint32_t>(data[at + 1]) | (data[at + 2] << 8) |
                          (data[at + 3] << 16) | (static_cast<uint32_t>(data[at + 4]) << 24);
    // The byte as a signed value.
    const int mode = data[at + 5] < 128 ? data[at + 5] : data[at + 5] - 256;
    packet.payloadLength = static_cast<uint16_t>(data[at + 6] | (data[at + 7] << 8));
    size_t length = data[at + 8];
    at += kHeader;
    if (length > size - at) length = size - at;
    packet.payload.assign(reinterpret_cast<const char*>(data + at), length);
    packet.payloadType = packet.payload.empty() ? 0 : static_cast<uint8_t>(packet.payload[0]);
    at += length;
    manager->onAudioPacket(packet, hint, mode);
    if (packet.uid == 6) manager->onUserOffline(packet.uid, 0);
    if (packet.uid == 4 && mode == 1) manager->onMuteRemoteAudio(packet.uid, true);
  }
  manager->pollTrackInfoAndNotify(true);
  return 0;
}
