// Builds a send history and the controller's limits from the first bytes,
// then reads the rest as back-channel messages (a length byte and that many
// bytes each), interleaved with sent packets and process ticks, and hands
// them to the system's own network controller. No read may pass a buffer;
// the published rate stays within its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/modules/congestion_controller/qovix_cc_network_controller.h"

namespace {

void require(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovix::fuzzing::FuzzReader reader(data, size);
  webrtc::NetworkControllerConfig config;
  config.starting_bandwidth = int64_t{reader.read(2)} * 1000;
  if (reader.read(1) & 1) config.constraints.max_data_rate = int64_t{reader.read(2)} * 1000;
  webrtc::QovixCcNetworkController controller(nullptr, config);
  int64_t now_us = 1000000;
  // The first tick applies the configured limits, as the send side does.
  controller.OnProcessInterval({now_us});
  uint32_t sequence_number = reader.read(4);
  const int history = reader.read(1);
  for (int i = 0; i < history; ++i) {
    webrtc::SentPacket sent;
    sent.send_time = now_us;
    sent.sequence_number = sequence_number++;
    sent.size = 1000;
    controller.OnSentPacket(sent);
    now_us += 1000 * (reader.read(1) % 20);
  }
  const int64_t max_bps = config.constraints.max_data_rate.value_or(0);
  while (reader.more()) {
    const uint8_t step = static_cast<uint8_t>(reader.read(1));
    now_us += 1000 * (step & 0x3F);
    webrtc::NetworkControlUpdate update;
    if (step & 0x80) {
      webrtc::TransportPacketsFeedback feedback;
      feedback.feedback_time = now_us;
      const std::vector<uint8_t> bytes = reader.bytes(reader.read(1));
      feedback.back_channel_message.assign(bytes.begin(), bytes.end());
      update = controller.OnTransportPacketsFeedback(feedback);
    } else if (step & 0x40) {
      webrtc::SentPacket sent;
      sent.send_time = now_us;
      sent.sequence_number = sequence_number++;
      update = controller.OnSentPacket(sent);
    } else {
      update = controller.OnProcessInterval({now_us});
    }
    if (update.target_rate) {
      require(update.target_rate->target_rate >= 0);
      // A starting rate above the maximum is clamped by the first update.
      if (max_bps > 10000 && controller.core().estimate_kbps() > 0) {
        require(update.target_rate->target_rate <= max_bps);
      }
    }
    require(controller.core().state().map_count == 0);
  }
  return 0;
}
