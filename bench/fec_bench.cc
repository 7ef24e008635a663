// ULPFEC encoding and recovery against GStreamer's rtpulpfecenc and
// rtpulpfecdec on the same packets, side by side in one run: frames of 10
// media packets of 1200 bytes, protection factor 128 (50 %).
//  - encode: one frame protected per call (our engine; GStreamer's encoder
//    with the frame's packets pushed through it);
//  - recover: one frame's packets but one, and its FEC packets, decoded and
//    the lost packet rebuilt (our engine; rtpstorage and rtpulpfecdec, told
//    of the loss as rtpjitterbuffer would).
// Both sides are driven synchronously through pads of our own, so only the
// FEC work is measured. Rates are media packets per second; it prints our
// rate over GStreamer's for each (goal >= 1.0) and the allocations per
// encoded block (goal <= 0).
#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/fec_test_helper.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/forward_error_correction.h"
#include "testing/gst_chain/gst_chain.h"

namespace {

using webrtc::ForwardErrorCorrection;
using Packet = ForwardErrorCorrection::Packet;

constexpr int kFramePackets = 10;
constexpr size_t kPayloadLength = 1200 - 12;
constexpr uint8_t kProtectionFactor = 128;
constexpr uint8_t kUlpfecPt = 127;
constexpr int kLostIndex = 3;

// One frame and its FEC packets (as our engine makes them), with the FEC
// packets also as RTP packets of payload type 127 for rtpulpfecdec.
struct Frame {
  Frame() {
    std::mt19937 random(17);
    media = webrtc::fec_test::MakeFrame(1000, 90000, kFramePackets, kPayloadLength, &random);
    auto fec = ForwardErrorCorrection::CreateUlpfec(0);
    std::vector<Packet*> fec_packets;
    fec->EncodeFec(media, kProtectionFactor, webrtc::kFecMaskRandom, &fec_packets);
    for (Packet* packet : fec_packets) {
      std::vector<uint8_t> rtp(media.back()->data, media.back()->data + 12);
      rtp[1] = kUlpfecPt;
      rtp.insert(rtp.end(), packet->data, packet->data + packet->length);
      fec_rtp.push_back(rtp);
      ulpfec.emplace_back(packet->data, packet->data + packet->length);
    }
  }
  ForwardErrorCorrection::PacketList media;
  std::vector<std::vector<uint8_t>> ulpfec;   // FEC header and payload
  std::vector<std::vector<uint8_t>> fec_rtp;  // the same inside RTP
};

const Frame& theFrame() {
  static const Frame kFrame;
  return kFrame;
}

void BM_Encode_Qovix(benchmark::State& state) {
  const Frame& frame = theFrame();
  auto fec = ForwardErrorCorrection::CreateUlpfec(0);
  std::vector<Packet*> fec_packets;
  fec_packets.reserve(48);
  for (auto _ : state) {
    fec_packets.clear();
    fec->EncodeFec(frame.media, kProtectionFactor, webrtc::kFecMaskRandom, &fec_packets);
    benchmark::DoNotOptimize(fec_packets.back()->data[20]);
  }
  state.SetItemsProcessed(state.iterations() * kFramePackets);
}

double allocationsPerEncodedBlock() {
  const Frame& frame = theFrame();
  auto fec = ForwardErrorCorrection::CreateUlpfec(0);
  std::vector<Packet*> fec_packets;
  fec_packets.reserve(48);
  constexpr int kBlocks = 1000;
  const uint64_t before = qovix::bench::allocationCount();
  for (int i = 0; i < kBlocks; ++i) {
    fec_packets.clear();
    fec->EncodeFec(frame.media, kProtectionFactor, webrtc::kFecMaskRandom, &fec_packets);
  }
  return static_cast<double>(qovix::bench::allocationCount() - before) / kBlocks;
}

using qovix::bench::GstChain;
using qovix::bench::newBuffer;

// RTP caps of the media stream pushed into the FEC elements.
GstCaps* mediaCaps() {
  return gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "clock-rate",
                             G_TYPE_INT, 90000, "encoding-name", G_TYPE_STRING, "VP8", "payload",
                             G_TYPE_INT, 96, "ssrc", G_TYPE_UINT, webrtc::fec_test::kMediaSsrc,
                             nullptr);
}

void BM_Encode_GStreamer(benchmark::State& state) {
  const Frame& frame = theFrame();
  GstChain chain("rtpulpfecenc pt=127 percentage=50", mediaCaps());
  std::vector<GstBuffer*> buffers;
  for (const auto& packet : frame.media) buffers.push_back(newBuffer(packet->data, packet->length));
  const uint64_t before = GstChain::buffersOut();
  for (auto _ : state) {
    for (GstBuffer* buffer : buffers) chain.push(gst_buffer_ref(buffer));
  }
  const uint64_t out = GstChain::buffersOut() - before;
  if (out < static_cast<uint64_t>(state.iterations()) * (kFramePackets + 1)) {
    state.SkipWithError("rtpulpfecenc made no FEC packets");
  }
  for (GstBuffer* buffer : buffers) gst_buffer_unref(buffer);
  state.SetItemsProcessed(state.iterations() * kFramePackets);
}

// Our receive side: every packet of the frame but one, in fresh buffers,
// with sequence numbers moving on each round.
void BM_Recover_Qovix(benchmark::State& state) {
  const Frame& frame = theFrame();
  auto fec = ForwardErrorCorrection::CreateUlpfec(webrtc::fec_test::kMediaSsrc);
  ForwardErrorCorrection::RecoveredPacketList recovered;
  uint16_t base = 0;
  int64_t rebuilt = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFramePackets; ++i) {
      if (i == kLostIndex) continue;
      ForwardErrorCorrection::ReceivedPacket received;
      received.ssrc = webrtc::fec_test::kMediaSsrc;
      received.seq_num = static_cast<uint16_t>(base + i);
      received.pkt = ForwardErrorCorrection::NewPacket();
      memcpy(received.pkt->data, frame.media[i]->data, frame.media[i]->length);
      received.pkt->length = frame.media[i]->length;
      webrtc::WriteBigEndian16(received.pkt->data + 2, received.seq_num);
      fec->DecodeFec(received, &recovered);
    }
    for (size_t f = 0; f < frame.ulpfec.size(); ++f) {
      ForwardErrorCorrection::ReceivedPacket received;
      received.ssrc = webrtc::fec_test::kMediaSsrc;
      received.seq_num = static_cast<uint16_t>(base + kFramePackets + f);
      received.is_fec = true;
      received.pkt = ForwardErrorCorrection::NewPacket();
      memcpy(received.pkt->data, frame.ulpfec[f].data(), frame.ulpfec[f].size());
      received.pkt->length = frame.ulpfec[f].size();
      webrtc::WriteBigEndian16(received.pkt->data + 2, base);  // SN base
      fec->DecodeFec(received, &recovered);
    }
    for (auto& packet : recovered) {
      if (!packet->returned) {
        packet->returned = true;
        ++rebuilt;
      }
    }
    base = static_cast<uint16_t>(base + kFramePackets + frame.ulpfec.size());
  }
  if (rebuilt != static_cast<int64_t>(state.iterations())) state.SkipWithError("not rebuilt");
  state.SetItemsProcessed(state.iterations() * kFramePackets);
}

void BM_Recover_GStreamer(benchmark::State& state) {
  const Frame& frame = theFrame();
  GstChain chain("rtpstorage name=storage size-time=1000000000 ! rtpulpfecdec name=fecdec pt=127",
                 mediaCaps());
  GstElement* storage = chain.element("storage");
  GstElement* fecdec = chain.element("fecdec");
  GObject* internal = nullptr;
  g_object_get(storage, "internal-storage", &internal, nullptr);
  g_object_set(fecdec, "storage", internal, nullptr);
  g_object_unref(internal);
  uint16_t base = 0;
  uint32_t timestamp = 0;
  GstClockTime pts = 0;
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    auto push = [&](const uint8_t* data, size_t length, uint16_t seq_num, bool fec_packet) {
      bytes.assign(data, data + length);
      webrtc::WriteBigEndian16(bytes.data() + 2, seq_num);
      webrtc::WriteBigEndian32(bytes.data() + 4, timestamp);
      if (fec_packet) webrtc::WriteBigEndian16(bytes.data() + 12 + 2, base);  // SN base
      GstBuffer* buffer = newBuffer(bytes.data(), bytes.size());
      GST_BUFFER_PTS(buffer) = pts;
      chain.push(buffer);
    };
    for (int i = 0; i < kFramePackets; ++i) {
      if (i == kLostIndex) continue;
      push(frame.media[i]->data, frame.media[i]->length, static_cast<uint16_t>(base + i), false);
    }
    for (size_t f = 0; f < frame.fec_rtp.size(); ++f) {
      push(frame.fec_rtp[f].data(), frame.fec_rtp[f].size(),
           static_cast<uint16_t>(base + kFramePackets + f), true);
    }
    // What rtpjitterbuffer sends for a packet that did not come.
    chain.pushEvent(gst_event_new_custom(
        GST_EVENT_CUSTOM_DOWNSTREAM,
        gst_structure_new("GstRTPPacketLost", "seqnum", G_TYPE_UINT,
                          static_cast<guint>(static_cast<uint16_t>(base + kLostIndex)), "timestamp",
                          G_TYPE_UINT64, pts, "duration", G_TYPE_UINT64, static_cast<guint64>(0),
                          "retry", G_TYPE_UINT, 0u, nullptr)));
    base = static_cast<uint16_t>(base + kFramePackets + frame.fec_rtp.size());
    timestamp += 3000;
    pts += 33 * GST_MSECOND;
  }
  guint recovered = 0;
  g_object_get(fecdec, "recovered", &recovered, nullptr);
  if (recovered != state.iterations()) state.SkipWithError("rtpulpfecdec did not rebuild");
  state.counters["recovered"] = recovered;
  gst_object_unref(storage);
  gst_object_unref(fecdec);
  state.SetItemsProcessed(state.iterations() * kFramePackets);
}

BENCHMARK(BM_Encode_Qovix);
BENCHMARK(BM_Encode_GStreamer);
BENCHMARK(BM_Recover_Qovix);
BENCHMARK(BM_Recover_GStreamer);

}  // namespace

int main(int argc, char** argv) {
  gst_init(nullptr, nullptr);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::printf("FEC packets per frame: %zu\n", theFrame().ulpfec.size());
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* operation : {"Encode", "Recover"}) {
    const double ours = reporter.rate(std::string("BM_") + operation + "_Qovix");
    const double peer = reporter.rate(std::string("BM_") + operation + "_GStreamer");
    if (ours > 0 && peer > 0) {
      std::printf("ratio fec_%s_vs_gstreamer %.2f goal >= 1.0\n", operation, ours / peer);
    }
  }
  std::printf("ratio fec_Encode_allocations_per_block %.2f goal <= 0\n",
              allocationsPerEncodedBlock());
  benchmark::Shutdown();
  return 0;
}
