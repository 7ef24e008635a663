// One compound RTCP packet (sender report with three blocks, SDES, NACK,
// REMB and a transport-wide feedback of 100 packets), parsed and built by
// our RTCP classes and by GStreamer's RTCP buffer API side by side:
//  - parse: walk the packets and read every field, expanding the NACK
//    bitmasks, the REMB bitrate and the feedback's per-packet deltas (on the
//    GStreamer side from the FCI bytes, which is all its API gives). Ours
//    reads through the packet views, which read in place as GStreamer does
//    (the goal); the packet classes, which fill lists, are measured too
//    (fresh objects and reused ones) and printed without a goal;
//  - build: write the compound from prepared content (report blocks, CNAME,
//    packed NACK items, bitrate, encoded feedback) and copy the bytes out.
// Prints our rate over GStreamer's for each (goal >= 1.0) and the heap
// allocations per Build and per view parse, counted by replacing operator
// new (goal <= 0).
#include <gst/gst.h>
#include <gst/rtp/gstrtcpbuffer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/byte_io.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/common_header.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/compound_packet.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/nack.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/packet_views.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/remb.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sdes.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/sender_report.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtcp_packet/transport_feedback.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace webrtc::rtcp;  // NOLINT: the benchmark uses every class

constexpr uint32_t kSenderSsrc = 0x11223344;
constexpr uint32_t kMediaSsrc = 0x55667788;
constexpr char kCname[] = "qovix-bench-cname";

// The content both sides write.
struct Content {
  Content() {
    for (uint32_t i = 0; i < 3; ++i) {
      ReportBlock block;
      block.SetSourceSsrc(0x50000000 + i);
      block.SetFractionLost(static_cast<uint8_t>(i * 20));
      block.SetCumulativeLost(static_cast<int32_t>(100 * i));
      block.SetExtHighestSeqNum(0x10000 + 1000 * i);
      block.SetJitter(30 + i);
      block.SetLastSr(0x12345678 + i);
      block.SetDelayLastSr(0x8000 + i);
      blocks.push_back(block);
    }
    for (int i = 0; i < 20; ++i) nack_ids.push_back(static_cast<uint16_t>(65500 + 7 * i));
    feedback.SetSenderSsrc(kSenderSsrc);
    feedback.SetMediaSsrc(kMediaSsrc);
    const int64_t base_us = 5000 * TransportFeedback::kBaseScaleFactor;
    feedback.SetBase(1000, base_us);
    feedback.SetFeedbackSequenceNumber(42);
    int64_t time_us = base_us;
    uint16_t sequence = 1000;
    for (int i = 0; i < 100; ++i) {
      time_us += (i % 13 == 4) ? -2000 : 4000 + 250 * (i % 5);
      feedback.AddReceivedPacket(sequence, time_us);
      sequence = static_cast<uint16_t>(sequence + (i % 9 == 3 ? 2 : 1));
    }
    // The encoded forms GStreamer's writer copies: NACK items and the
    // feedback's bytes after the SSRCs.
    Nack nack;
    nack.SetPacketIds(nack_ids);
    const rtc::Buffer nack_bytes = nack.Build();
    nack_fci.assign(nack_bytes.data() + 12, nack_bytes.data() + nack_bytes.size());
    const rtc::Buffer feedback_bytes = feedback.Build();
    twcc_fci.assign(feedback_bytes.data() + 12, feedback_bytes.data() + feedback_bytes.size());
  }

  std::vector<ReportBlock> blocks;
  std::vector<uint16_t> nack_ids;
  TransportFeedback feedback;
  Bytes nack_fci;
  Bytes twcc_fci;
  uint64_t remb_bitrate = 2500000;
};

const Content& theContent() {
  static const Content kContent;
  return kContent;
}

// Our packets, filled once; Build writes them again each time.
struct OurPackets {
  OurPackets() {
    const Content& content = theContent();
    sr.SetSenderSsrc(kSenderSsrc);
    sr.SetReportBlocks(content.blocks);
    sdes.AddCName(kSenderSsrc, kCname);
    nack.SetSenderSsrc(kSenderSsrc);
    nack.SetMediaSsrc(kMediaSsrc);
    nack.SetPacketIds(content.nack_ids);
    remb.SetSenderSsrc(kSenderSsrc);
    remb.SetSsrcs({kMediaSsrc});
    compound.Append(&sr);
    compound.Append(&sdes);
    compound.Append(&nack);
    compound.Append(&remb);
    compound.Append(&content.feedback);
  }
  void refresh(uint32_t n) {
    sr.SetNtp(webrtc::NtpTime{0xe0000000 + n, n << 16});
    sr.SetRtpTimestamp(90 * n);
    sr.SetPacketCount(n);
    sr.SetOctetCount(1200 * n);
    remb.SetBitrateBps(theContent().remb_bitrate + n % 8);
  }

  SenderReport sr;
  Sdes sdes;
  Nack nack;
  Remb remb;
  CompoundPacket compound;
};

// The compound as our writers produce it; the parse benchmarks read it.
const Bytes& compoundBytes() {
  static const Bytes kBytes = [] {
    OurPackets packets;
    packets.refresh(1);
    const rtc::Buffer buffer = packets.compound.Build();
    return Bytes(buffer.data(), buffer.data() + buffer.size());
  }();
  return kBytes;
}

// The parser objects of one compound.
struct Parsers {
  SenderReport sr;
  Sdes sdes;
  Nack nack;
  Remb remb;
  TransportFeedback feedback;
};

uint64_t parseCompound(const Bytes& bytes, Parsers& parsers) {
  uint64_t sum = 0;
  const uint8_t* const end = bytes.data() + bytes.size();
  CommonHeader header;
  for (const uint8_t* p = bytes.data(); p < end; p = header.NextPacket()) {
    if (!header.Parse(p, end - p)) break;
    switch (header.type()) {
      case SenderReport::kPacketType: {
        SenderReport& sr = parsers.sr;
        if (!sr.Parse(header)) break;
        sum += sr.sender_ssrc() + sr.ntp().seconds + sr.rtp_timestamp() + sr.sender_octet_count();
        for (const ReportBlock& block : sr.report_blocks()) {
          sum += block.source_ssrc() + block.fraction_lost() + block.cumulative_lost() +
                 block.extended_high_seq_num() + block.jitter() + block.last_sr() +
                 block.delay_since_last_sr();
        }
        break;
      }
      case Sdes::kPacketType:
        if (!parsers.sdes.Parse(header)) break;
        for (const Sdes::Chunk& chunk : parsers.sdes.chunks())
          sum += chunk.ssrc + chunk.cname.size();
        break;
      case Rtpfb::kPacketType:
        if (header.fmt() == Nack::kFeedbackMessageType) {
          if (!parsers.nack.Parse(header)) break;
          sum += parsers.nack.sender_ssrc() + parsers.nack.media_ssrc();
          for (uint16_t id : parsers.nack.packet_ids()) sum += id;
        } else if (header.fmt() == TransportFeedback::kFeedbackMessageType) {
          TransportFeedback& feedback = parsers.feedback;
          if (!feedback.Parse(header)) break;
          sum += feedback.sender_ssrc() + feedback.media_ssrc() + feedback.GetBaseSequence() +
                 feedback.GetBaseTimeUs();
          for (const auto& packet : feedback.GetReceivedPackets()) {
            sum += packet.sequence_number() + packet.delta_ticks();
          }
        }
        break;
      case Psfb::kPacketType:
        if (header.fmt() == Remb::kFeedbackMessageType) {
          if (!parsers.remb.Parse(header)) break;
          sum += parsers.remb.bitrate_bps() + parsers.remb.ssrcs().size();
        }
        break;
    }
  }
  return sum;
}

// The same walk through the read-in-place views.
uint64_t parseCompoundViews(const Bytes& bytes) {
  uint64_t sum = 0;
  const uint8_t* const end = bytes.data() + bytes.size();
  CommonHeader header;
  for (const uint8_t* p = bytes.data(); p < end; p = header.NextPacket()) {
    if (!header.Parse(p, end - p)) break;
    switch (header.type()) {
      case SenderReport::kPacketType: {
        SenderReportView sr;
        if (!sr.Parse(header)) break;
        sum += sr.sender_ssrc() + sr.ntp().seconds + sr.rtp_timestamp() + sr.sender_octet_count();
        for (size_t i = 0; i < sr.report_block_count(); ++i) {
          const ReportBlock block = sr.report_block(i);
          sum += block.source_ssrc() + block.fraction_lost() + block.cumulative_lost() +
                 block.extended_high_seq_num() + block.jitter() + block.last_sr() +
                 block.delay_since_last_sr();
        }
        break;
      }
      case Sdes::kPacketType: {
        SdesView sdes;
        if (!sdes.Parse(header)) break;
        for (size_t i = 0; i < sdes.chunk_count(); ++i)
          sum += sdes.chunk(i).ssrc + sdes.chunk(i).cname_length;
        break;
      }
      case Rtpfb::kPacketType:
        if (header.fmt() == Nack::kFeedbackMessageType) {
          NackView nack;
          if (!nack.Parse(header)) break;
          sum += nack.sender_ssrc() + nack.media_ssrc();
          nack.ForEachPacketId([&sum](uint16_t id) { sum += id; });
        } else if (header.fmt() == TransportFeedback::kFeedbackMessageType) {
          TransportFeedbackView feedback;
          if (!feedback.Parse(header)) break;
          sum += feedback.sender_ssrc() + feedback.media_ssrc() + feedback.GetBaseSequence() +
                 feedback.GetBaseTimeUs();
          feedback.ForEachReceivedPacket([&sum](uint16_t sequence, int16_t delta_ticks, uint8_t) {
            sum += sequence + delta_ticks;
          });
        }
        break;
      case Psfb::kPacketType:
        if (header.fmt() == Remb::kFeedbackMessageType) {
          RembView remb;
          if (!remb.Parse(header)) break;
          sum += remb.bitrate_bps() + remb.ssrc_count();
        }
        break;
    }
  }
  return sum;
}

void BM_ParseViews_Qovix(benchmark::State& state) {
  const Bytes& bytes = compoundBytes();
  for (auto _ : state) benchmark::DoNotOptimize(parseCompoundViews(bytes));
  state.SetItemsProcessed(state.iterations());
}

// Fresh objects per compound, as a caller keeping the packets would.
void BM_Parse_Qovix(benchmark::State& state) {
  const Bytes& bytes = compoundBytes();
  for (auto _ : state) {
    Parsers parsers;
    benchmark::DoNotOptimize(parseCompound(bytes, parsers));
  }
  state.SetItemsProcessed(state.iterations());
}

// The same objects for every compound: their lists keep their room, so a
// parse allocates next to nothing.
void BM_ParseReused_Qovix(benchmark::State& state) {
  const Bytes& bytes = compoundBytes();
  Parsers parsers;
  for (auto _ : state) benchmark::DoNotOptimize(parseCompound(bytes, parsers));
  state.SetItemsProcessed(state.iterations());
}

// The feedback FCI decoded as far as our parser decodes it: the status
// symbols of the chunks, then one delta per received packet.
uint64_t sumTwccFci(const uint8_t* fci, size_t length) {
  if (length < 10) return 0;
  const uint16_t base = webrtc::ReadBigEndian16(fci);
  const uint16_t count = webrtc::ReadBigEndian16(fci + 2);
  uint64_t sum = base + (static_cast<int32_t>(webrtc::ReadBigEndian24(fci + 4) << 8) >> 8);
  uint8_t symbols[1 << 16];
  size_t decoded = 0;
  size_t at = 8;
  while (decoded < count && at + 2 <= length) {
    const uint16_t chunk = webrtc::ReadBigEndian16(fci + at);
    at += 2;
    if ((chunk & 0x8000) == 0) {
      for (size_t n = chunk & 0x1FFF; n > 0 && decoded < count; --n) {
        symbols[decoded++] = (chunk >> 13) & 3;
      }
    } else if ((chunk & 0x4000) == 0) {
      for (int i = 13; i >= 0 && decoded < count; --i) symbols[decoded++] = (chunk >> i) & 1;
    } else {
      for (int i = 6; i >= 0 && decoded < count; --i) symbols[decoded++] = (chunk >> 2 * i) & 3;
    }
  }
  for (size_t i = 0; i < decoded; ++i) {
    if (symbols[i] == 1 && at < length) {
      sum += static_cast<uint16_t>(base + i) + fci[at++];
    } else if (symbols[i] == 2 && at + 2 <= length) {
      sum +=
          static_cast<uint16_t>(base + i) + static_cast<int16_t>(webrtc::ReadBigEndian16(fci + at));
      at += 2;
    }
  }
  return sum;
}

void BM_Parse_GStreamer(benchmark::State& state) {
  const Bytes& bytes = compoundBytes();
  GstBuffer* buffer = gst_rtcp_buffer_new_copy_data(bytes.data(), bytes.size());
  for (auto _ : state) {
    uint64_t sum = 0;
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READ, &rtcp);
    GstRTCPPacket packet;
    for (gboolean more = gst_rtcp_buffer_get_first_packet(&rtcp, &packet); more;
         more = gst_rtcp_packet_move_to_next(&packet)) {
      switch (gst_rtcp_packet_get_type(&packet)) {
        case GST_RTCP_TYPE_SR: {
          guint32 ssrc, rtptime, packets, octets;
          guint64 ntp;
          gst_rtcp_packet_sr_get_sender_info(&packet, &ssrc, &ntp, &rtptime, &packets, &octets);
          sum += ssrc + (ntp >> 32) + rtptime + octets;
          for (guint i = 0; i < gst_rtcp_packet_get_rb_count(&packet); ++i) {
            guint32 source, high, jitter, lsr, dlsr;
            guint8 fraction;
            gint32 lost;
            gst_rtcp_packet_get_rb(&packet, i, &source, &fraction, &lost, &high, &jitter, &lsr,
                                   &dlsr);
            sum += source + fraction + lost + high + jitter + lsr + dlsr;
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
              if (type == GST_RTCP_SDES_CNAME) sum += length;
            }
          }
          break;
        case GST_RTCP_TYPE_RTPFB: {
          const uint8_t* fci = gst_rtcp_packet_fb_get_fci(&packet);
          const size_t length = 4 * gst_rtcp_packet_fb_get_fci_length(&packet);
          const GstRTCPFBType type = gst_rtcp_packet_fb_get_type(&packet);
          sum += gst_rtcp_packet_fb_get_sender_ssrc(&packet) +
                 gst_rtcp_packet_fb_get_media_ssrc(&packet);
          if (type == GST_RTCP_RTPFB_TYPE_NACK) {
            for (size_t at = 0; at + 4 <= length; at += 4) {
              const uint16_t pid = webrtc::ReadBigEndian16(fci + at);
              const uint16_t mask = webrtc::ReadBigEndian16(fci + at + 2);
              sum += pid;
              for (int bit = 0; bit < 16; ++bit) {
                if (mask & (1 << bit)) sum += static_cast<uint16_t>(pid + bit + 1);
              }
            }
          } else if (type == GST_RTCP_RTPFB_TYPE_TWCC) {
            sum += sumTwccFci(fci, length);
          }
          break;
        }
        case GST_RTCP_TYPE_PSFB: {
          const uint8_t* fci = gst_rtcp_packet_fb_get_fci(&packet);
          const size_t length = 4 * gst_rtcp_packet_fb_get_fci_length(&packet);
          if (gst_rtcp_packet_fb_get_type(&packet) == GST_RTCP_PSFB_TYPE_AFB && length >= 8 &&
              memcmp(fci, "REMB", 4) == 0) {
            const uint64_t mantissa = (fci[5] & 3) << 16 | webrtc::ReadBigEndian16(fci + 6);
            sum += (mantissa << (fci[5] >> 2)) + fci[4];
          }
          break;
        }
        default:
          break;
      }
    }
    gst_rtcp_buffer_unmap(&rtcp);
    benchmark::DoNotOptimize(sum);
  }
  gst_buffer_unref(buffer);
  state.SetItemsProcessed(state.iterations());
}

void BM_Build_Qovix(benchmark::State& state) {
  OurPackets packets;
  uint8_t out[1500];
  size_t out_size = 0;
  uint32_t n = 0;
  for (auto _ : state) {
    packets.refresh(++n);
    packets.compound.Build(1500, [&](rtc::ArrayView<const uint8_t> packet) {
      memcpy(out, packet.data(), packet.size());
      out_size = packet.size();
    });
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(out_size);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Build_GStreamer(benchmark::State& state) {
  const Content& content = theContent();
  uint8_t out[1500];
  uint32_t n = 0;
  for (auto _ : state) {
    ++n;
    GstBuffer* buffer = gst_rtcp_buffer_new(1500);
    GstRTCPBuffer rtcp = GST_RTCP_BUFFER_INIT;
    gst_rtcp_buffer_map(buffer, GST_MAP_READWRITE, &rtcp);
    GstRTCPPacket packet;

    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SR, &packet);
    gst_rtcp_packet_sr_set_sender_info(
        &packet, kSenderSsrc, uint64_t{0xe0000000 + n} << 32 | (n << 16), 90 * n, n, 1200 * n);
    for (const ReportBlock& block : content.blocks) {
      gst_rtcp_packet_add_rb(&packet, block.source_ssrc(), block.fraction_lost(),
                             block.cumulative_lost(), block.extended_high_seq_num(), block.jitter(),
                             block.last_sr(), block.delay_since_last_sr());
    }

    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_SDES, &packet);
    gst_rtcp_packet_sdes_add_item(&packet, kSenderSsrc);
    gst_rtcp_packet_sdes_add_entry(&packet, GST_RTCP_SDES_CNAME, sizeof(kCname) - 1,
                                   reinterpret_cast<const guint8*>(kCname));

    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RTPFB, &packet);
    gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_RTPFB_TYPE_NACK);
    gst_rtcp_packet_fb_set_sender_ssrc(&packet, kSenderSsrc);
    gst_rtcp_packet_fb_set_media_ssrc(&packet, kMediaSsrc);
    gst_rtcp_packet_fb_set_fci_length(&packet, static_cast<guint16>(content.nack_fci.size() / 4));
    memcpy(gst_rtcp_packet_fb_get_fci(&packet), content.nack_fci.data(), content.nack_fci.size());

    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_PSFB, &packet);
    gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_PSFB_TYPE_AFB);
    gst_rtcp_packet_fb_set_sender_ssrc(&packet, kSenderSsrc);
    gst_rtcp_packet_fb_set_media_ssrc(&packet, 0);
    gst_rtcp_packet_fb_set_fci_length(&packet, 3);
    uint8_t* fci = gst_rtcp_packet_fb_get_fci(&packet);
    uint64_t mantissa = content.remb_bitrate + n % 8;
    uint8_t exponent = 0;
    for (; mantissa > 0x3FFFF; mantissa >>= 1) ++exponent;
    std::copy_n("REMB", 4, fci);
    fci[4] = 1;
    fci[5] = static_cast<uint8_t>(exponent << 2 | mantissa >> 16);
    fci[6] = static_cast<uint8_t>(mantissa >> 8);
    fci[7] = static_cast<uint8_t>(mantissa);
    fci[8] = kMediaSsrc >> 24;
    fci[9] = (kMediaSsrc >> 16) & 0xFF;
    fci[10] = (kMediaSsrc >> 8) & 0xFF;
    fci[11] = kMediaSsrc & 0xFF;

    gst_rtcp_buffer_add_packet(&rtcp, GST_RTCP_TYPE_RTPFB, &packet);
    gst_rtcp_packet_fb_set_type(&packet, GST_RTCP_RTPFB_TYPE_TWCC);
    gst_rtcp_packet_fb_set_sender_ssrc(&packet, kSenderSsrc);
    gst_rtcp_packet_fb_set_media_ssrc(&packet, kMediaSsrc);
    gst_rtcp_packet_fb_set_fci_length(&packet, static_cast<guint16>(content.twcc_fci.size() / 4));
    memcpy(gst_rtcp_packet_fb_get_fci(&packet), content.twcc_fci.data(), content.twcc_fci.size());

    gst_rtcp_buffer_unmap(&rtcp);
    gst_buffer_extract(buffer, 0, out, sizeof(out));
    benchmark::DoNotOptimize(out);
    gst_buffer_unref(buffer);
  }
  state.SetItemsProcessed(state.iterations());
}

// Medians of five runs of each, interleaved at random and rated per second
// of CPU time, so that the load of a shared machine moves both sides alike.
BENCHMARK(BM_ParseViews_Qovix)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Parse_Qovix)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_ParseReused_Qovix)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Parse_GStreamer)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Build_Qovix)->Repetitions(qovix::bench::repetitions(5))->ReportAggregatesOnly(true);
BENCHMARK(BM_Build_GStreamer)
    ->Repetitions(qovix::bench::repetitions(5))
    ->ReportAggregatesOnly(true);

// Heap allocations of one Build of the prepared compound.
double allocationsPerBuild() {
  OurPackets packets;
  packets.refresh(1);
  size_t written = 0;
  constexpr int kBuilds = 1000;
  const uint64_t before = qovix::bench::allocationCount();
  for (int i = 0; i < kBuilds; ++i) {
    packets.compound.Build(1500,
                           [&](rtc::ArrayView<const uint8_t> packet) { written += packet.size(); });
  }
  const uint64_t allocations = qovix::bench::allocationCount() - before;
  benchmark::DoNotOptimize(written);
  return static_cast<double>(allocations) / kBuilds;
}

// Heap allocations of one parse through the views.
double allocationsPerViewParse() {
  const Bytes& bytes = compoundBytes();
  constexpr int kParses = 1000;
  uint64_t sum = 0;
  const uint64_t before = qovix::bench::allocationCount();
  for (int i = 0; i < kParses; ++i) sum += parseCompoundViews(bytes);
  const uint64_t allocations = qovix::bench::allocationCount() - before;
  benchmark::DoNotOptimize(sum);
  return static_cast<double>(allocations) / kParses;
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(nullptr, nullptr);
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  std::printf("compound: %zu bytes\n", compoundBytes().size());
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Both of our parses read the same fields to the same sum.
  Parsers parsers;
  if (parseCompound(compoundBytes(), parsers) != parseCompoundViews(compoundBytes())) {
    std::printf("the views and the packet classes read different values\n");
    return 1;
  }
  const double peer_parse = reporter.rate("BM_Parse_GStreamer");
  const double views = reporter.rate("BM_ParseViews_Qovix");
  const double filled = reporter.rate("BM_Parse_Qovix");
  const double reused = reporter.rate("BM_ParseReused_Qovix");
  if (peer_parse > 0 && filled > 0 && reused > 0) {
    std::printf(
        "packet classes (filled lists, no goal): Parse %.2f, ParseReused %.2f of GStreamer\n",
        filled / peer_parse, reused / peer_parse);
  }
  if (peer_parse > 0 && views > 0) {
    std::printf("ratio rtcp_compound_Parse_vs_gstreamer %.2f goal >= 1.0\n", views / peer_parse);
  }
  const double build = reporter.rate("BM_Build_Qovix");
  const double peer_build = reporter.rate("BM_Build_GStreamer");
  if (build > 0 && peer_build > 0) {
    std::printf("ratio rtcp_compound_Build_vs_gstreamer %.2f goal >= 1.0\n", build / peer_build);
  }
  std::printf("ratio rtcp_compound_Parse_allocations %.2f goal <= 0\n", allocationsPerViewParse());
  std::printf("ratio rtcp_compound_Build_allocations %.2f goal <= 0\n", allocationsPerBuild());
  benchmark::Shutdown();
  return 0;
}
