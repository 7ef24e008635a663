// RtpPacket against GStreamer's RTP buffer API on packets captured from
// ffmpeg and GStreamer peers (the committed seeds of the rtp_packet fuzz
// target), side by side in one run:
//  - parse: parse, read the header fields and two one-byte extensions
//    (transport-wide sequence number, audio level);
//  - build: a new packet with header fields, three extensions and the
//    payload, then its bytes copied out as a send would.
// At the end it prints our packet rate over GStreamer's for each (goal >= 1.0).
#include <dirent.h>
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extensions.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_received.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kTransportSequenceId = 1;
constexpr uint8_t kAudioLevelId = 2;
constexpr uint8_t kAbsSendTimeId = 3;

const std::vector<Bytes>& CapturedPackets() {
  static const std::vector<Bytes> packets = [] {
    std::vector<Bytes> result;
    const std::string folder = std::string(QOVIX_SOURCE_ROOT) + "/fuzz/corpus/rtp_packet";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return result;
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.rfind("gst_", 0) != 0 && name.rfind("ffmpeg_", 0) != 0) continue;
      std::ifstream in(folder + "/" + name, std::ios::binary);
      result.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    closedir(dir);
    return result;
  }();
  return packets;
}

const webrtc::RtpHeaderExtensionMap& Map() {
  static const webrtc::RtpHeaderExtensionMap map = [] {
    webrtc::RtpHeaderExtensionMap m;
    m.Register<webrtc::TransportSequenceNumber>(kTransportSequenceId);
    m.Register<webrtc::AudioLevelIndication>(kAudioLevelId);
    m.Register<webrtc::AbsoluteSendTime>(kAbsSendTimeId);
    return m;
  }();
  return map;
}

void BM_Parse_Qovix(benchmark::State& state) {
  const std::vector<Bytes>& packets = CapturedPackets();
  webrtc::RtpPacketReceived packet(Map());
  for (auto _ : state) {
    uint32_t sum = 0;
    for (const Bytes& bytes : packets) {
      if (!packet.Parse(bytes.data(), bytes.size())) continue;
      sum += packet.Marker() + packet.PayloadType() + packet.SequenceNumber() + packet.Timestamp() +
             packet.Ssrc() + static_cast<uint32_t>(packet.payload_size());
      uint16_t transport_sequence = 0;
      bool voice = false;
      uint8_t level = 0;
      if (packet.GetExtension<webrtc::TransportSequenceNumber>(&transport_sequence)) {
        sum += transport_sequence;
      }
      if (packet.GetExtension<webrtc::AudioLevelIndication>(&voice, &level)) sum += level + voice;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packets.size()));
}

void BM_Parse_GStreamer(benchmark::State& state) {
  const std::vector<Bytes>& packets = CapturedPackets();
  std::vector<GstBuffer*> buffers;
  for (const Bytes& bytes : packets) {
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
    gst_buffer_fill(buffer, 0, bytes.data(), bytes.size());
    buffers.push_back(buffer);
  }
  for (auto _ : state) {
    uint32_t sum = 0;
    for (GstBuffer* buffer : buffers) {
      GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
      if (!gst_rtp_buffer_map(buffer, GST_MAP_READ, &rtp)) continue;
      sum += gst_rtp_buffer_get_marker(&rtp) + gst_rtp_buffer_get_payload_type(&rtp) +
             gst_rtp_buffer_get_seq(&rtp) + gst_rtp_buffer_get_timestamp(&rtp) +
             gst_rtp_buffer_get_ssrc(&rtp) + gst_rtp_buffer_get_payload_len(&rtp);
      gpointer data = nullptr;
      guint size = 0;
      if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, kTransportSequenceId, 0, &data,
                                                      &size) &&
          size == 2) {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        sum += static_cast<uint32_t>(p[0] << 8 | p[1]);
      }
      if (gst_rtp_buffer_get_extension_onebyte_header(&rtp, kAudioLevelId, 0, &data, &size) &&
          size == 1) {
        const uint8_t byte = *static_cast<const uint8_t*>(data);
        sum += (byte & 0x7F) + (byte >> 7);
      }
      gst_rtp_buffer_unmap(&rtp);
    }
    benchmark::DoNotOptimize(sum);
  }
  for (GstBuffer* buffer : buffers) gst_buffer_unref(buffer);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(packets.size()));
}

// The payloads of the captured packets, each built into a new packet.
std::vector<Bytes> Payloads() {
  std::vector<Bytes> payloads;
  for (const Bytes& bytes : CapturedPackets()) {
    webrtc::RtpPacket packet;
    if (packet.Parse(bytes.data(), bytes.size())) {
      payloads.emplace_back(packet.payload().begin(), packet.payload().end());
    }
  }
  return payloads;
}

void BM_Build_Qovix(benchmark::State& state) {
  const std::vector<Bytes> payloads = Payloads();
  uint8_t out[1500];
  uint16_t sequence = 0;
  for (auto _ : state) {
    for (const Bytes& payload : payloads) {
      webrtc::RtpPacketToSend packet(Map());
      packet.SetMarker(true);
      packet.SetPayloadType(111);
      packet.SetSequenceNumber(++sequence);
      packet.SetTimestamp(960u * sequence);
      packet.SetSsrc(0x12345678);
      packet.SetExtension<webrtc::TransportSequenceNumber>(sequence);
      packet.SetExtension<webrtc::AudioLevelIndication>(true, 30);
      packet.SetExtension<webrtc::AbsoluteSendTime>(0x123456);
      uint8_t* room = packet.AllocatePayload(payload.size());
      memcpy(room, payload.data(), payload.size());
      memcpy(out, packet.data(), packet.size());
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(payloads.size()));
}

void BM_Build_GStreamer(benchmark::State& state) {
  const std::vector<Bytes> payloads = Payloads();
  uint8_t out[1500];
  uint16_t sequence = 0;
  for (auto _ : state) {
    for (const Bytes& payload : payloads) {
      GstBuffer* buffer = gst_rtp_buffer_new_allocate(payload.size(), 0, 0);
      GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
      gst_rtp_buffer_map(buffer, GST_MAP_READWRITE, &rtp);
      gst_rtp_buffer_set_marker(&rtp, TRUE);
      gst_rtp_buffer_set_payload_type(&rtp, 111);
      gst_rtp_buffer_set_seq(&rtp, ++sequence);
      gst_rtp_buffer_set_timestamp(&rtp, 960u * sequence);
      gst_rtp_buffer_set_ssrc(&rtp, 0x12345678);
      const uint8_t transport_sequence[2] = {static_cast<uint8_t>(sequence >> 8),
                                             static_cast<uint8_t>(sequence)};
      const uint8_t level = 0x80 | 30;
      const uint8_t send_time[3] = {0x12, 0x34, 0x56};
      gst_rtp_buffer_add_extension_onebyte_header(&rtp, kTransportSequenceId, transport_sequence,
                                                  2);
      gst_rtp_buffer_add_extension_onebyte_header(&rtp, kAudioLevelId, &level, 1);
      gst_rtp_buffer_add_extension_onebyte_header(&rtp, kAbsSendTimeId, send_time, 3);
      memcpy(gst_rtp_buffer_get_payload(&rtp), payload.data(), payload.size());
      gst_rtp_buffer_unmap(&rtp);
      gst_buffer_extract(buffer, 0, out, sizeof(out));
      benchmark::DoNotOptimize(out);
      gst_buffer_unref(buffer);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(payloads.size()));
}

BENCHMARK(BM_Parse_Qovix);
BENCHMARK(BM_Parse_GStreamer);
BENCHMARK(BM_Build_Qovix);
BENCHMARK(BM_Build_GStreamer);

}  // namespace

int main(int argc, char** argv) {
  gst_init(nullptr, nullptr);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (CapturedPackets().empty()) {
    std::fprintf(stderr, "no captured packets under fuzz/corpus/rtp_packet\n");
    return 1;
  }
  std::printf("captured packets: %zu\n", CapturedPackets().size());
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* operation : {"Parse", "Build"}) {
    const double ours = reporter.rate(std::string("BM_") + operation + "_Qovix");
    const double peer = reporter.rate(std::string("BM_") + operation + "_GStreamer");
    if (ours > 0 && peer > 0) {
      std::printf("ratio rtp_packet_%s_vs_gstreamer %.2f goal >= 1.0\n", operation, ours / peer);
    }
  }
  benchmark::Shutdown();
  return 0;
}
