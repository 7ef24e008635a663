// Video resend requests (uri 107) and bandwidth reports (uri 102) from the
// media-relay server into the resend sender, the retransmission controller
// and the uplink bitrate adjuster. The input is a run of frames, each cut
// at the u16 length it starts with (a length past the input takes what is
// left); between frames the virtual clock moves by the frame's first byte
// and the 20 ms step runs. Decoders must stay inside their frame, and the
// sender must keep its queue and byte budget whatever the requests ask.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk_private/src/call_engine/call_context.h"
#include "sek_sdk_private/src/call_engine/call_context_kem_call.h"
#include "sek_sdk_private/src/call_engine/resend_cache/payload_probe_stats.h"
#include "sek_sdk_private/src/call_engine/uplink_bitrate_adjuster.h"
#include "sek_sdk_private/src/call_types/kem_call_manager_views.h"
#include "sek_sdk_private/src/call_types/media_control_interface.h"
#include "sek_sdk_private/src/server_channel/kem_client/rexfer_controller.h"
#include "sek_sdk_private/src/server_channel/kem_client/video_rexfer_sender.h"
#include "sek_sdk_private/src/server_channel/messages/kem_control_messages.h"
#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"
#include "testing/call_engine_fakes/call_engine_fakes.h"

namespace {

using namespace qovix;       // NOLINT
using namespace qovix::rtc;  // NOLINT

class FuzzCallManager : public testing::FakeCallManager, public IKemCallManagerViews {
 public:
  ISentAudioCache* sentAudioCache() override { return nullptr; }
  IDataStreamCache* dataStreamCache() override { return nullptr; }
  void addSentBytes(uint32_t) override {}
  void onDataStreamResend(const DataStreamMessage&) override {}
  void onPeerPayload(uint32_t, std::string, int32_t) override {}
  IVideoResendCache* sentVideoStore() override { return &history; }
  PayloadProbeStats history;
};

class FuzzMediaControl : public IMediaControl {
 public:
  void requestKeyFrame(uint32_t, uint32_t) override {}
  int setEncoderSetting(const TargetBitrateRecord&) override { return 0; }
  void onVideoRtcpFeedback(uint32_t, int32_t, const std::string&) override {}
};

// Pops paced resends through the sender, as the client does.
class FuzzRexferSender : public IKemRexferSender {
 public:
  bool sendQueuedRexfer(uint32_t, bool) override {
    return sender != nullptr && sender->onPacerSlot(false, true);
  }
  uint64_t getRexferBytesSent() const override { return bytes; }
  uint64_t getAudioResendBytes() const override { return 0; }
  uint64_t getFirstVideoSendTime() const override { return 1; }
  int32_t rexferLinkIndex() const override { return 0; }
  VideoRexferSender* sender = nullptr;
  uint64_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  base::ParameterEngine engine;
  testing::FakeEngineNotification notification;
  FuzzCallManager manager;
  FuzzMediaControl control;
  uint64_t now = 1000;
  auto tick = [&now] { return now; };
  auto context = std::make_unique<CallContext>(&engine, &notification, CallServices());
  context->setCallManager(&manager);
  context->setMediaControl(&control);
  CallContextKemCall call(context.get());
  manager.history.setTracking(true);
  for (uint32_t seq = 0; seq < 300; ++seq) {
    VideoPacketRecord packet;
    packet.sequence = static_cast<uint16_t>(seq * 221);  // spread over the whole range
    packet.streamType = static_cast<uint8_t>(seq & 1);
    packet.word1 = 1;
    packet.payload.assign(200 + seq, 'v');
    manager.history.record(packet);
  }
  FuzzRexferSender link;
  uint64_t unpaced_bytes = 0;
  {
    VideoRexferSender paced(
        &call,
        [&link](KemVideoResendResponse& message) {
          link.bytes += message.payload.size() + VideoRexferSender::kMessageOverhead;
          return true;
        },
        true, 0, tick);
    VideoRexferSender unpaced(
        &call,
        [&unpaced_bytes](KemVideoResendResponse& message) {
          unpaced_bytes += message.payload.size() + VideoRexferSender::kMessageOverhead;
          return true;
        },
        false, 0, tick);
    link.sender = &paced;
    RexferController controller(&link, &call, tick, true);
    paced.setController(&controller);
    UplinkBitrateAdjuster adjuster(context.get());

    size_t at = 0;
    while (at + 2 <= size) {
      size_t length = static_cast<size_t>(data[at]) | (static_cast<size_t>(data[at + 1]) << 8);
      if (length < 2 || at + length > size) length = size - at;
      const uint8_t* frame = data + at;
      at += length;
      now += length > 2 ? frame[2] : 1;
      commons::readFrame(frame, length, [&](commons::Unpacker& in, uint16_t, uint16_t uri) {
        if (uri == kKemVideoResendRequestUri) {
          KemVideoResendRequest request;
          if (request.unmarshal(in)) {
            paced.onVideoRexferRequest(request);
            unpaced.onVideoRexferRequest(request);
          }
        } else if (uri == kKemBandwidthReportUri) {
          KemBandwidthReportNotification report;
          if (report.unmarshal(in)) context->bandwidthReportSignal.emit(0, report);
        }
      });
      controller.updateMaxVideoPayload();
      // The queue never holds more than the byte budget or the pacer's limit.
      if (paced.pendingCount() > RexferPacer::kQueueLimit ||
          controller.queuedBytes() >= controller.videoRateAverage() / 2 + 1) {
        __builtin_trap();
      }
    }
    // Unpaced resends stay within the budget of each second (500 kbit/s x 4 / 8).
    if (unpaced_bytes > (now / 1000 + 1) * 250000) __builtin_trap();
  }
  context->setMediaControl(nullptr);
  context->setCallManager(nullptr);
  return 0;
}
