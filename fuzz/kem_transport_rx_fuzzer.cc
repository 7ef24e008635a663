// What the media-relay server sends a joined KemClient2 over the transport:
// the input is a run of stream deliveries, each a kind byte (taken modulo
// 7: the six stream kinds and one unknown), a stream id byte and a u16
// length, then that many bytes (fewer when the input ends). Every handled
// uri of the control and media streams, the media packets and the peer
// receive report must be read inside the delivery and leave the client
// usable.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_context_kem_call.h"
#include "sek_sdk_private/src/call_types/local_stream_state.h"
#include "sek_sdk_private/src/server_channel/kem_transport/client/kem_client2.h"
#include "sek_sdk_private/src/server_channel/kem_transport/frames/kem_transport_frames.h"
#include "sek_sdk_private/src/server_channel/messages/kem_session_messages.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"

namespace {

using namespace qovix;  // NOLINT

// A session that takes every write and reports fixed statistics, so that
// the report timer builds reports for the peers the input adds.
class FuzzTransportLink : public rtc::IKemTransportLink {
 public:
  bool open(const commons::SocketAddress&, const rtc::KemTransportOptions&) override {
    return true;
  }
  bool connect(std::vector<uint8_t>, const std::string&, const rtc::KemTransportOptions&) override {
    return true;
  }
  bool hasSession() const override { return true; }
  int write(uint16_t, const std::vector<uint8_t>&, const uint8_t* data, size_t size,
            uint8_t) override {
    // What goes out must be one whole message.
    if (size < 6 || static_cast<size_t>(data[0] | (data[1] << 8)) != size) __builtin_trap();
    return 0;
  }
  void closeSession(uint16_t) override {}
  void reset() override {}
  int socketHandle() const override { return -1; }
  commons::SocketAddress peerAddress() const override { return commons::SocketAddress(); }
  rtc::KemTransportStats stats() const override {
    rtc::KemTransportStats stats;
    stats.peerLossFraction = 0.25f;
    stats.peerStreamRates = std::vector<std::pair<uint16_t, int64_t>>{{1, 64000}, {65535, 64000}};
    return stats;
  }
  int64_t bufferedBytes() const override { return 1 << 20; }
  int64_t pacingRateBps() const override { return 1000; }
  int64_t bandwidthEstimateBps() const override { return 1000; }
  bool setRedundancy(uint16_t, uint8_t, uint8_t) override { return false; }
  bool getRedundancy(uint16_t, uint8_t*, uint8_t*) const override { return false; }
  void clearStream(uint16_t) override {}
  void setBitrateLimits(int64_t, int64_t) override {}
  void configureStreams(uint16_t, const qovix::rtc::KemStreamSettings&) override {}
  int32_t maxStreamPayload() const override { return 1200; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::ParameterEngine engine;
  testing::FakeCallManager manager;  // outlives the context
  rtc::CallContext context(&engine, nullptr);
  context.setCallState(rtc::CallState::kCall);
  context.setLoginStrategy(rtc::kLoginSingle);
  engine.setParameters("{\"rtc.video.enabled\":true}");
  context.setCallManager(&manager);
  context.setPeerManager(std::make_shared<testing::FakePeerManager>());
  context.localStreamState().update();
  uint64_t now = 1000;
  rtc::CallContextKemCall call(&context);
  auto client = std::make_unique<rtc::KemClient2>(
      &call, nullptr, nullptr, 0, nullptr, nullptr, rtc::KemClient2Timings(),
      [&now] { return now; },
      [](rtc::IKemTransportLinkVisitor*) { return std::make_unique<FuzzTransportLink>(); });
  if (client->join(commons::makeSocketAddress("127.0.0.1", 9000), "ticket", 2) != 0) return 0;
  client->onLinkReady(true);
  client->onSessionCreated();
  rtc::KemLoginResponse answer;
  commons::Packer packer;
  if (answer.pack(packer) != 0) return 0;
  client->onStreamData(rtc::kKemStreamControl, 1, packer.data(), packer.length());

  size_t at = 0;
  while (at + 4 <= size) {
    const uint16_t kind = static_cast<uint16_t>(data[at] % 7);
    const uint16_t stream_id = data[at + 1];
    size_t length = static_cast<size_t>(data[at + 2] | (data[at + 3] << 8));
    at += 4;
    if (length > size - at) length = size - at;
    client->onStreamData(kind, stream_id, data + at, length);
    at += length;
    now += 600;
    // The timers run between deliveries, joined or not.
    client->onKeepAliveTick();
    client->onReportTick();
    client->onQueueGuardTick();
    if (!client->isJoined()) break;
  }
  // The same bytes as one peer report payload.
  rtc::PeerReceiveReport report;
  (void)report.read(std::string(reinterpret_cast<const char*>(data), size));
  return 0;
}
