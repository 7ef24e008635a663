// Arbitrary inner peer messages into a joined call manager, through both
// receive forms (uri 31 and uri 97). First byte: bit 0 the timed form, bit 1
// the live profile, bits 2-3 the sender; the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sek_sdk/src/engine_adapter/base/media_packet_records.h"
#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_manager.h"

using namespace qovix;  // NOLINT(build/namespaces)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  base::ParameterEngine engine;
  rtc::CallServices services;
  services.createTimer = [](const std::function<void()>&, uint64_t, bool) -> commons::IoTimerPtr {
    return nullptr;
  };
  rtc::CallContext context(&engine, nullptr, services);
  if ((data[0] & 2) != 0) context.getCallParameterHelper().setInt("rtc.channel_profile", 1);
  rtc::JoinParams params;
  params.key = "key";
  params.channelName = "fuzz";
  params.uid = 1;
  if (context.joinChannel(params) != 0) return 0;
  auto* manager = static_cast<rtc::CallManager*>(context.getCallManager());
  size_t delivered = 0;
  manager->setCustomMessageSink(
      [&](int, uint32_t, const std::string& payload) { delivered += payload.size(); });
  rtc::PeerPacketRecord packet;
  packet.uid = 2 + ((data[0] >> 2) & 3);
  packet.payload.assign(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 1) != 0) {
    manager->onPeerPacketTimed(packet, 0);
  } else {
    manager->onPeerPacket(packet, 0);
  }
  context.leaveChannel();
  return delivered > size ? 1 : 0;
}
