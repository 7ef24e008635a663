// Hands arbitrary bytes to the video network sink as outgoing compound RTCP,
// with two SSRC registries attached and the connection's cc type taken from
// the first byte. No step may read or write past a buffer; every record the
// sink produces must carry one of its report types.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "sek_sdk/src/engine_adapter/video/video_node_network_sink.h"
#include "testing/video_node_fakes/video_node_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qovix::rtc::SsrcRegistry;
  using qovix::rtc::SsrcRegistryEntry;
  using qovix::rtc::VideoNodeNetworkSink;
  if (size < 1) return 0;
  qovix::testing::FakeVideoConnection connection;
  connection.cc_type = data[0] % 4;
  SsrcRegistry major;
  SsrcRegistry minor;
  major.set(0x1111, {1, 0, SsrcRegistryEntry::kMajorStream, 0, 0, 0x1111});
  minor.set(0x2222, {2, 0, SsrcRegistryEntry::kMinorStream, 0, 0, 0x2222});
  auto sink = std::make_shared<VideoNodeNetworkSink>(&connection);
  sink->attachRegistry(&major);
  sink->attachRegistry(&minor);
  sink->SendRtcp(data + 1, size - 1);
  for (const auto& report : connection.reports) {
    switch (report.type) {
      case VideoNodeNetworkSink::kReportPli:
      case VideoNodeNetworkSink::kReportRemoteFeedback:
      case VideoNodeNetworkSink::kReportTransportFeedback:
      case VideoNodeNetworkSink::kReportRemb:
      case VideoNodeNetworkSink::kReportReceiverReport:
        break;
      default:
        abort();
    }
    if (report.uid != 1 && report.uid != 2) abort();
  }
  for (const auto& raw : connection.rtcp) {
    if (raw.payload.size() > size) abort();
  }
  return 0;
}
