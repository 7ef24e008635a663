// Arbitrary received audio payloads and declared lengths into the network
// source, and arbitrary kind-80 frames into the sink.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sek_sdk/src/engine_adapter/audio/audio_network_nodes.h"

namespace {

class NullCall : public qovix::rtc::ICallPacketReceiver {
 public:
  int deliverPacket(int, const ::rtc::SharedByteBuffer& packet, int64_t,
                    const qovix::rtc::ReceivedPacketInfo*) override {
    return packet.size() % 7 == 0 ? 1 : 0;
  }
};

class NullConnection : public qovix::rtc::IAudioNetworkConnection {
 public:
  int ccType() const override { return 2; }
  bool isConnected() const override { return true; }
  int sendAudioPacket(qovix::rtc::OutgoingAudioPacket&& packet) override {
    return packet.payload.size() < 3 ? -1 : 0;
  }
  int sendRtcp(std::string&&) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static auto call = std::make_shared<NullCall>();
  static qovix::rtc::AudioNetworkSourceNode source(nullptr, call);
  static qovix::rtc::AudioNetworkSinkNode sink(std::make_shared<NullConnection>());
  qovix::rtc::IncomingAudioPacket packet;
  packet.payloadType = data[0];
  packet.payloadLength = static_cast<uint16_t>(data[1] | (data[2] << 8));
  packet.payload.assign(reinterpret_cast<const char*>(data + 3), size - 3);
  source.deliverPacket(packet, 1);
  qovix::rtc::AudioNetworkSinkNode::Descriptor info{0, 1, 80, 2};
  sink.sendRawPacket(data + 3, size - 3, info);
  return 0;
}
