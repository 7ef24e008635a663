// H.264 packetizing and depacketizing against GStreamer's rtph264pay and
// rtph264depay, side by side in one run, on a 720p libx264 stream (30
// frames, three slices each) made by ffmpeg once per run:
//  - packetize: every access unit into RTP packets of at most 1200 payload
//    bytes (our packetizer filling reused packets; rtph264pay with STAP-A
//    aggregation, one access unit buffer pushed per frame);
//  - depacketize: every RTP packet of the stream parsed (our depacketizer;
//    rtph264depay handing on NAL units in byte-stream form).
// Both GStreamer elements are driven synchronously through pads of our own.
// Rates are frames per second; it prints our rate over GStreamer's for each
// (goal >= 1.0).
#include <unistd.h>

#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "media_engine2/webrtc/api/video_codecs/video_encoder.h"
#include "media_engine2/webrtc/common_video/h264/h264_common.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_format_h264.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_header_extension_map.h"
#include "media_engine2/webrtc/modules/rtp_rtcp/source/rtp_packet_to_send.h"
#include "testing/gst_chain/gst_chain.h"

namespace {

using qovix::bench::GstChain;
using qovix::bench::newBuffer;

constexpr size_t kMaxPayload = 1200;

struct AccessUnit {
  std::vector<uint8_t> annex_b;  // as read, start codes included
  webrtc::RtpFragmentationHeader fragmentation;
};

struct Stream {
  std::vector<AccessUnit> units;
  std::vector<std::vector<uint8_t>> rtp;  // our packets of every unit
  size_t payload_bytes = 0;
};

const Stream& theStream() {
  static const Stream* stream = [] {
    auto* made = new Stream();
    // Of this process alone: benchmarks of other runs may make theirs at once.
    const std::string path =
        "/tmp/qovix_packetizer_bench_720p_" + std::to_string(getpid()) + ".h264";
    const std::string command =
        "timeout 120 ffmpeg -hide_banner -loglevel error -y -nostdin -f lavfi -i "
        "testsrc2=s=1280x720:r=30 -frames:v 30 -pix_fmt yuv420p -c:v libx264 -preset veryfast "
        "-bf 0 -g 30 -x264-params slices=3 -bsf:v h264_metadata=aud=insert " +
        path;
    if (system(command.c_str()) != 0) {
      std::remove(path.c_str());
      return made;
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> clip((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    for (const auto& index : webrtc::H264::FindNaluIndices(clip.data(), clip.size())) {
      if ((clip[index.payload_start_offset] & 0x1F) == 9 || made->units.empty()) {
        made->units.emplace_back();
      }
      AccessUnit& unit = made->units.back();
      const size_t n = unit.fragmentation.fragmentationVectorSize;
      unit.fragmentation.allocate(n + 1);
      unit.fragmentation.fragmentationVectorSize = static_cast<uint16_t>(n + 1);
      unit.annex_b.insert(unit.annex_b.end(), {0, 0, 0, 1});
      unit.fragmentation.fragmentationOffset[n] = static_cast<uint32_t>(unit.annex_b.size());
      unit.fragmentation.fragmentationLength[n] = static_cast<uint32_t>(index.payload_size);
      unit.annex_b.insert(unit.annex_b.end(), clip.begin() + index.payload_start_offset,
                          clip.begin() + index.payload_start_offset + index.payload_size);
    }
    const webrtc::RtpHeaderExtensionMap extensions;
    uint16_t sequence_number = 0;
    for (size_t f = 0; f < made->units.size(); ++f) {
      const AccessUnit& unit = made->units[f];
      webrtc::RtpPacketizerH264 packetizer(kMaxPayload, 0,
                                           webrtc::H264PacketizationMode::NonInterleaved);
      const size_t count =
          packetizer.SetPayloadData(unit.annex_b.data(), unit.annex_b.size(), &unit.fragmentation);
      for (size_t i = 0; i < count; ++i) {
        webrtc::RtpPacketToSend packet(extensions, 1500);
        packet.SetPayloadType(96);
        packet.SetSequenceNumber(sequence_number++);
        packet.SetTimestamp(static_cast<uint32_t>(3000 * f));
        packet.SetSsrc(0x1234);
        packetizer.NextPacket(&packet);
        made->payload_bytes += packet.payload_size();
        made->rtp.emplace_back(packet.data(), packet.data() + packet.size());
      }
    }
    return made;
  }();
  return *stream;
}

void BM_Packetize_Qovix(benchmark::State& state) {
  const Stream& stream = theStream();
  if (stream.units.empty()) state.SkipWithError("no stream (ffmpeg missing?)");
  const webrtc::RtpHeaderExtensionMap extensions;
  webrtc::RtpPacketToSend packet(extensions, 1500);
  packet.SetPayloadType(96);
  packet.SetSsrc(0x1234);
  size_t bytes = 0;
  for (auto _ : state) {
    for (const AccessUnit& unit : stream.units) {
      webrtc::RtpPacketizerH264 packetizer(kMaxPayload, 0,
                                           webrtc::H264PacketizationMode::NonInterleaved);
      const size_t count =
          packetizer.SetPayloadData(unit.annex_b.data(), unit.annex_b.size(), &unit.fragmentation);
      for (size_t i = 0; i < count; ++i) {
        packetizer.NextPacket(&packet);
        bytes += packet.payload_size();
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * stream.units.size());
}

void BM_Packetize_GStreamer(benchmark::State& state) {
  const Stream& stream = theStream();
  if (stream.units.empty()) state.SkipWithError("no stream (ffmpeg missing?)");
  GstChain chain(
      "rtph264pay mtu=1212 aggregate-mode=zero-latency pt=96",
      gst_caps_new_simple("video/x-h264", "stream-format", G_TYPE_STRING, "byte-stream",
                          "alignment", G_TYPE_STRING, "au", "width", G_TYPE_INT, 1280, "height",
                          G_TYPE_INT, 720, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr));
  std::vector<GstBuffer*> buffers;
  for (const AccessUnit& unit : stream.units) {
    buffers.push_back(newBuffer(unit.annex_b.data(), unit.annex_b.size()));
  }
  const uint64_t before = GstChain::buffersOut();
  GstClockTime pts = 0;
  for (auto _ : state) {
    for (GstBuffer* buffer : buffers) {
      GstBuffer* pushed = gst_buffer_copy(buffer);  // shares the memory
      GST_BUFFER_PTS(pushed) = pts;
      pts += GST_SECOND / 30;
      chain.push(pushed);
    }
  }
  if (GstChain::buffersOut() - before < static_cast<uint64_t>(state.iterations())) {
    state.SkipWithError("rtph264pay made no packets");
  }
  for (GstBuffer* buffer : buffers) gst_buffer_unref(buffer);
  state.SetItemsProcessed(state.iterations() * stream.units.size());
}

void BM_Depacketize_Qovix(benchmark::State& state) {
  const Stream& stream = theStream();
  if (stream.units.empty()) state.SkipWithError("no stream (ffmpeg missing?)");
  webrtc::RtpDepacketizerH264 depacketizer;
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& packet : stream.rtp) {
      webrtc::ParsedPayload parsed;
      // The RTP header of these packets is the fixed 12 bytes.
      if (depacketizer.Parse(&parsed, packet.data() + 12, packet.size() - 12)) {
        bytes += parsed.payload_length;
      }
    }
  }
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * stream.units.size());
}

void BM_Depacketize_GStreamer(benchmark::State& state) {
  const Stream& stream = theStream();
  if (stream.units.empty()) state.SkipWithError("no stream (ffmpeg missing?)");
  GstChain chain(
      "rtph264depay ! capsfilter caps=\"video/x-h264,stream-format=byte-stream,alignment=nal\"",
      gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "clock-rate",
                          G_TYPE_INT, 90000, "encoding-name", G_TYPE_STRING, "H264", "payload",
                          G_TYPE_INT, 96, nullptr));
  std::vector<GstBuffer*> buffers;
  for (const auto& packet : stream.rtp) buffers.push_back(newBuffer(packet.data(), packet.size()));
  const uint64_t before = GstChain::buffersOut();
  for (auto _ : state) {
    for (GstBuffer* buffer : buffers) chain.push(gst_buffer_copy(buffer));
  }
  if (GstChain::buffersOut() - before < static_cast<uint64_t>(state.iterations())) {
    state.SkipWithError("rtph264depay made nothing");
  }
  for (GstBuffer* buffer : buffers) gst_buffer_unref(buffer);
  state.SetItemsProcessed(state.iterations() * stream.units.size());
}

BENCHMARK(BM_Packetize_Qovix)->Repetitions(qovix::bench::repetitions(5));
BENCHMARK(BM_Packetize_GStreamer)->Repetitions(qovix::bench::repetitions(5));
BENCHMARK(BM_Depacketize_Qovix)->Repetitions(qovix::bench::repetitions(5));
BENCHMARK(BM_Depacketize_GStreamer)->Repetitions(qovix::bench::repetitions(5));

}  // namespace

int main(int argc, char** argv) {
  gst_init(nullptr, nullptr);
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  const Stream& stream = theStream();
  std::printf("stream: %zu frames, %zu packets, %zu payload bytes\n", stream.units.size(),
              stream.rtp.size(), stream.payload_bytes);
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* operation : {"Packetize", "Depacketize"}) {
    const double ours = reporter.rate(std::string("BM_") + operation + "_Qovix");
    const double peer = reporter.rate(std::string("BM_") + operation + "_GStreamer");
    if (ours > 0 && peer > 0) {
      std::printf("ratio h264_%s_vs_gstreamer %.2f goal >= 1.0\n", operation, ours / peer);
    }
  }
  benchmark::Shutdown();
  return 0;
}
