// Parse plus build of 12-byte-header audio packets: AudioRtpRecord against
// GStreamer's RTP buffer (wrap the bytes, map and read the header and
// payload, then allocate, map and write a packet of the same fields) on the
// same packets.
// Prints, through printRatios:
//   ratio audio_rtp_record_parse_build_vs_gstreamer <value> goal >= 1.00
#include <gst/gst.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk/src/engine_adapter/base/audio_rtp_record.h"

namespace {

using qovix::rtc::AudioRtpRecord;

// 64 Opus-sized packets: 12-byte header, 60 to 123 bytes of payload.
const std::vector<std::string>& testPackets() {
  static const std::vector<std::string> kPackets = [] {
    std::vector<std::string> result;
    for (uint32_t i = 0; i < 64; ++i) {
      AudioRtpRecord header;
      header.headerLength = 12;
      header.version = 2;
      header.marker = i == 0;
      header.payloadType = 122;
      header.sequenceNumber = static_cast<uint16_t>(1000 + i);
      header.timestamp = 960 * i;
      header.ssrc = 0x1234abcd;
      std::string payload(60 + i, static_cast<char>(i));
      result.push_back(AudioRtpRecord::build(header, payload).packet);
    }
    return result;
  }();
  return kPackets;
}

void BM_ParseBuild_Qovix(benchmark::State& state) {
  const auto& packets = testPackets();
  uint64_t sum = 0;
  for (auto _ : state) {
    for (const std::string& bytes : packets) {
      const AudioRtpRecord record =
          AudioRtpRecord::parse(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      const AudioRtpRecord built = AudioRtpRecord::build(record, record.payload);
      sum += built.packet.size() + record.sequenceNumber;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * packets.size());
}

void BM_ParseBuild_GStreamer(benchmark::State& state) {
  const auto& packets = testPackets();
  uint64_t sum = 0;
  for (auto _ : state) {
    for (const std::string& bytes : packets) {
      GstBuffer* in = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
      gst_buffer_fill(in, 0, bytes.data(), bytes.size());
      GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
      if (!gst_rtp_buffer_map(in, GST_MAP_READ, &rtp)) {
        gst_buffer_unref(in);
        continue;
      }
      const gboolean marker = gst_rtp_buffer_get_marker(&rtp);
      const guint8 payload_type = gst_rtp_buffer_get_payload_type(&rtp);
      const guint16 sequence = gst_rtp_buffer_get_seq(&rtp);
      const guint32 timestamp = gst_rtp_buffer_get_timestamp(&rtp);
      const guint32 ssrc = gst_rtp_buffer_get_ssrc(&rtp);
      const guint payload_length = gst_rtp_buffer_get_payload_len(&rtp);
      std::string payload(static_cast<const char*>(gst_rtp_buffer_get_payload(&rtp)),
                          payload_length);
      gst_rtp_buffer_unmap(&rtp);
      gst_buffer_unref(in);

      GstBuffer* out = gst_rtp_buffer_new_allocate(payload_length, 0, 0);
      GstRTPBuffer write = GST_RTP_BUFFER_INIT;
      gst_rtp_buffer_map(out, GST_MAP_READWRITE, &write);
      gst_rtp_buffer_set_marker(&write, marker);
      gst_rtp_buffer_set_payload_type(&write, payload_type);
      gst_rtp_buffer_set_seq(&write, sequence);
      gst_rtp_buffer_set_timestamp(&write, timestamp);
      gst_rtp_buffer_set_ssrc(&write, ssrc);
      std::memcpy(gst_rtp_buffer_get_payload(&write), payload.data(), payload.size());
      gst_rtp_buffer_unmap(&write);
      sum += gst_buffer_get_size(out) + sequence;
      gst_buffer_unref(out);
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * packets.size());
}

BENCHMARK(BM_ParseBuild_Qovix)->Repetitions(qovix::bench::repetitions(5));
BENCHMARK(BM_ParseBuild_GStreamer)->Repetitions(qovix::bench::repetitions(5));

}  // namespace

int main(int argc, char** argv) {
  gst_init(nullptr, nullptr);
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  qovix::bench::printRatios(reporter, {{"audio_rtp_record_parse_build_vs_gstreamer",
                                        "BM_ParseBuild_Qovix", "BM_ParseBuild_GStreamer", 1.0}});
  benchmark::Shutdown();
  return 0;
}
