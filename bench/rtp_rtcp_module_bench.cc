// The RTP/RTCP module's two hot paths against GStreamer in one run:
//  - rtcp_receive: IncomingRtcpPacket of a typical compound packet (RR with
//    two blocks, SDES, a NACK and a transport-wide feedback of 100 packets)
//    into a module with registered SSRCs, against iterating the same bytes
//    with gst_rtcp_buffer and reading every field its API offers (report
//    blocks, SDES entries, the NACK items, the feedback's FCI bytes), the
//    feedback observer on our side reading the same bytes;
//  - video_send: SendOutgoingData of a 1080p H.264 key frame (three IDR
//    slices, 150 kB) through the video sender to a transport that drops
//    the packets, against pushing the same Annex-B frame through rtph264pay.
// Prints "ratio rtcp_receive <ours/gst> goal >= 1.00" and
// "ratio video_send <ours/gst> goal >= 1.00" (our rate over GStreamer's).
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/webrtc/api/transport.h"
#include "media_engine2/webrtc/api/video/video_codec_type.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/compound_packet.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/receiver_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sdes.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "media_engine2/webrtc/rtc_base/video_packet_header.h"
#include "testing/gst_chain/gst_chain.h"

namespace {

using qovix::bench::GstChain;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kOurSsrc = 0x1000;
constexpr uint32_t kRemoteSsrc = 0x2000;

class CountingTransport : public webrtc::Transport {
 public:
  bool SendRtp(const webrtc::RtpPacketToSend& packet,
               const webrtc::PacketOptions& /*options*/) override {
    bytes += packet.size();
    return true;
  }
  bool SendRtcp(const uint8_t* /*data*/, size_t length) override {
    bytes += length;
    return true;
  }
  size_t bytes = 0;
};

// The congestion controller's face, as a sending module has one: like the
// call's controller it takes the feedback read in place. What it then does
// with the feedback is the controller's own work, measured with the
// controller; GStreamer's buffer API has no feedback decoder, so its side
// below reads the message's two SSRCs and sums its FCI bytes, and this
// observer does exactly that too. The module's full check of the feedback
// (every chunk and delta in the payload) stays in our measured time.
class NullFeedbackObserver : public webrtc::TransportFeedbackObserver {
 public:
  void AddPacket(uint32_t /*ssrc*/, uint16_t /*sequence_number*/, size_t /*length*/,
                 const webrtc::PacedPacketInfo& /*pacing_info*/) override {}
  void OnTransportFeedback(const webrtc::rtcp::TransportFeedback& feedback) override {
    packets += feedback.GetReceivedPackets().size();
  }
  bool TakesTransportFeedbackView() const override { return true; }
  void OnTransportFeedbackView(const webrtc::rtcp::TransportFeedbackView& feedback) override {
    uint64_t total = feedback.sender_ssrc() + feedback.media_ssrc();
    const uint8_t* fci = feedback.fci();
    for (size_t i = 0; i < feedback.fci_size(); ++i) total += fci[i];
    packets += feedback.received_count();
    sum += total;
  }
  void OnQovixFeedbackMessage(const std::string& /*message*/) override {}
  size_t packets = 0;
  uint64_t sum = 0;
};

const Bytes& compoundBytes() {
  static const Bytes kBytes = [] {
    webrtc::rtcp::ReceiverReport rr;
    rr.SetSenderSsrc(kRemoteSsrc);
    for (uint32_t i = 0; i < 2; ++i) {
      webrtc::rtcp::ReportBlock block;
      block.SetSourceSsrc(kOurSsrc + i);
      block.SetExtHighestSeqNum(1000 + i);
      block.SetJitter(10);
      rr.AddReportBlock(block);
    }
    webrtc::rtcp::Sdes sdes;
    sdes.AddCName(kRemoteSsrc, "remote@qovix.example");
    webrtc::rtcp::Nack nack;
    nack.SetSenderSsrc(kRemoteSsrc);
    nack.SetMediaSsrc(kOurSsrc);
    nack.SetPacketIds(std::vector<uint16_t>{100, 101, 105, 130, 131, 170});
    webrtc::rtcp::TransportFeedback feedback;
    feedback.SetSenderSsrc(kRemoteSsrc);
    feedback.SetMediaSsrc(kOurSsrc);
    feedback.SetBase(500, 1000000);
    for (uint16_t i = 0; i < 100; ++i) {
      if (i % 10 != 7) feedback.AddReceivedPacket(500 + i, 1000000 + i * 1500);
    }
    webrtc::rtcp::CompoundPacket compound;
    compound.Append(&rr);
    compound.Append(&sdes);
    compound.Append(&nack);
    compound.Append(&feedback);
    rtc::Buffer buffer = compound.Build();
    return Bytes(buffer.data(), buffer.data() + buffer.size());
  }();
  return kBytes;
}

void BM_RtcpReceive_Qovix(benchmark::State& state) {
  CountingTransport transport;
  NullFeedbackObserver feedback;
  webrtc::ModuleRtpRtcpImpl::Configuration config;
  config.send_transport = &transport;
  config.transport_feedback_observer = &feedback;
  auto module = webrtc::ModuleRtpRtcpImpl::Create(config);
  module->SetSsrc(kOurSsrc);
  module->SetRemoteSsrc(kRemoteSsrc);
  module->SetRtcpMode(webrtc::RtcpMode::kCompound);
  const Bytes& bytes = compoundBytes();
  for (auto _ : state) module->IncomingRtcpPacket(bytes.data(), bytes.size());
  if (feedback.packets == 0) state.SkipWithError("the feedback did not arrive");
  benchmark::DoNotOptimize(feedback.sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_RtcpReceive_GStreamer(benchmark::State& state) {
  const Bytes& bytes = compoundBytes();
  GstBuffer* buffer = gst_rtcp_buffer_new_copy_data(bytes.data(), bytes.size());
  uint64_t sum = 0;
  for (auto _ : state) {
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp);
    GstRTCPPacket packet;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
         more = gst_rtcp_packet_move_to_next(&packet)) {
      switch (gst_rtcp_packet_get_type(&packet)) {
        case GST_RTCP_TYPE_RR: {
          sum += gst_rtcp_packet_rr_get_ssrc(&packet);
          for (guint i = 0; i < gst_rtcp_packet_get_rb_count(&packet); ++i) {
            guint32 source, high, jitter, lsr, dlsr;
            guint8 fraction;
            gint32 lost;
            gst_rtcp_packet_get_rb(&packet, i, &source, &fraction, &lost, &high, &jitter, &lsr,
                                   &dlsr);
            sum += source + fraction + static_cast<uint32_t>(lost) + high + jitter + lsr + dlsr;
          }
          break;
        }
        case GST_RTCP_TYPE_SDES:
          for (gboolean item = gst_rtcp_packet_sdes_first_item(&packet); item;
               item = gst_rtcp_packet_sdes_next_item(&packet)) {
            sum += gst_rtcp_packet_sdes_get_ssrc(&packet);
            for (gboolean entry = gst_rtcp_packet_sdes_first_entry(&packet); entry;
                 entry = gst_rtcp_packet_sdes_next_entry(&packet)) {
              GstRTCPSDESType type;
              guint8 length;
              guint8* data;
              gst_rtcp_packet_sdes_get_entry(&packet, &type, &length, &data);
              sum += type + length + (length > 0 ? data[0] : 0);
            }
          }
          break;
        case GST_RTCP_TYPE_RTPFB: {
          sum += gst_rtcp_packet_fb_get_sender_ssrc(&packet) +
                 gst_rtcp_packet_fb_get_media_ssrc(&packet);
          const uint8_t* fci = gst_rtcp_packet_fb_get_fci(&packet);
          const size_t length = 4 * gst_rtcp_packet_fb_get_fci_length(&packet);
          if (gst_rtcp_packet_fb_get_type(&packet) == GST_RTCP_RTPFB_TYPE_NACK) {
            for (size_t i = 0; i + 4 <= length; i += 4) {
              const uint16_t pid = static_cast<uint16_t>(fci[i] << 8 | fci[i + 1]);
              const uint16_t blp = static_cast<uint16_t>(fci[i + 2] << 8 | fci[i + 3]);
              sum += pid;
              for (int bit = 0; bit < 16; ++bit) sum += (blp >> bit) & 1 ? pid + bit + 1 : 0;
            }
          } else {
            for (size_t i = 0; i < length; ++i) sum += fci[i];
          }
          break;
        }
        default:
          break;
      }
    }
    gst_rtcp_buffer_unmap(&rtcp);
  }
  benchmark::DoNotOptimize(sum);
  gst_buffer_unref(buffer);
  state.SetItemsProcessed(state.iterations());
}

// A 1080p IDR access unit: three slices of 50 kB with start codes, and the
// offsets of their NAL units.
struct Frame {
  Bytes annex_b;
  webrtc::RtpFragmentationHeader fragmentation;
};

const Frame& theFrame() {
  static const Frame kFrame = [] {
    Frame f;
    constexpr size_t kSlices = 3;
    constexpr size_t kSliceSize = 50000;
    f.fragmentation.allocate(kSlices);
    f.fragmentation.fragmentationVectorSize = kSlices;
    uint32_t seed = 1;
    for (size_t s = 0; s < kSlices; ++s) {
      const uint8_t start[] = {0, 0, 0, 1};
      f.annex_b.insert(f.annex_b.end(), start, start + 4);
      f.fragmentation.fragmentationOffset[s] = static_cast<uint32_t>(f.annex_b.size());
      f.fragmentation.fragmentationLength[s] = kSliceSize;
      f.annex_b.push_back(0x65);  // IDR slice
      for (size_t i = 1; i < kSliceSize; ++i) {
        seed = seed * 1103515245 + 12345;
        f.annex_b.push_back(static_cast<uint8_t>(1 + (seed >> 16) % 255));  // no start codes
      }
    }
    return f;
  }();
  return kFrame;
}

void BM_VideoSend_Qovix(benchmark::State& state) {
  CountingTransport transport;
  webrtc::ModuleRtpRtcpImpl::Configuration config;
  config.send_transport = &transport;
  auto module = webrtc::ModuleRtpRtcpImpl::Create(config);
  module->SetSsrc(kOurSsrc);
  module->RegisterVideoSendPayload(96, "H264");
  module->SetSendingMediaStatus(true);
  webrtc::VideoPacketHeader header;
  header.codec = webrtc::kVideoCodecH264;
  header.ResetCodecHeader<webrtc::VideoHeaderH264>().packetization_mode = 0;  // non-interleaved
  const Frame& frame = theFrame();
  uint32_t timestamp = 0;
  for (auto _ : state) {
    timestamp += 3000;
    if (!module->SendOutgoingData(webrtc::kVideoFrameKey, 96, timestamp, -1, frame.annex_b.data(),
                                  frame.annex_b.size(), &frame.fragmentation, &header, nullptr)) {
      state.SkipWithError("the frame was not sent");
      break;
    }
  }
  benchmark::DoNotOptimize(transport.bytes);
  state.SetItemsProcessed(state.iterations());
}

void BM_VideoSend_GStreamer(benchmark::State& state) {
  GstChain chain(
      "rtph264pay mtu=1460 aggregate-mode=zero-latency pt=96",
      gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "byte-stream",
                          "alignment", G_TYPE_STRING, "au", "width", G_TYPE_INT, 1920, "height",
                          G_TYPE_INT, 1080, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr));
  const Frame& frame = theFrame();
  GstBuffer* buffer = qovix::bench::newBuffer(frame.annex_b.data(), frame.annex_b.size());
  const uint64_t before = GstChain::buffersOut();
  GstClockTime pts = 0;
  for (auto _ : state) {
    GstBuffer* pushed = gst_buffer_copy(buffer);  // shares the memory
    GST_BUFFER_PTS(pushed) = pts;
    pts += GST_SECOND / 30;
    chain.push(pushed);
  }
  if (GstChain::buffersOut() - before < static_cast<uint64_t>(state.iterations())) {
    state.SkipWithError("rtph264pay made no packets");
  }
  gst_buffer_unref(buffer);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_RtcpReceive_Qovix);
BENCHMARK(BM_RtcpReceive_GStreamer);
BENCHMARK(BM_VideoSend_Qovix);
BENCHMARK(BM_VideoSend_GStreamer);

}  // namespace

int main(int argc, char** argv) {
  gst_init(nullptr, nullptr);
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  std::printf("compound: %zu bytes, frame: %zu bytes\n", compoundBytes().size(),
              theFrame().annex_b.size());
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  qovix::bench::printRatios(
      reporter, {{"rtcp_receive", "BM_RtcpReceive_Qovix", "BM_RtcpReceive_GStreamer", 1.0},
                 {"video_send", "BM_VideoSend_Qovix", "BM_VideoSend_GStreamer", 1.0}});
  benchmark::Shutdown();
  return 0;
}
