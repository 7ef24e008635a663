// The transport client's media packers against the media-relay message
// classes on the same packets, side by side in one run: uri 25 (one audio
// packet) and uri 148 (a video packet with a two-entry extension), each
// with a 1200-byte payload. One item is one packet packed into a new buffer
// and read back into a new packet record, as a sender and a receiver each
// do. Prints our rate over the message classes' per uri (goal >= 1.0) and
// the heap allocations per packet of both.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/allocation_counter.h"
#include "bench/ratio_reporter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk_private/src/server_channel/kem_transport/kem_media_packet.h"
#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"

namespace {

using qovix::commons::Packer;
using qovix::commons::Unpacker;
using qovix::rtc::KemAudioPacket;
using qovix::rtc::KemMediaPacket;
using qovix::rtc::KemVideoHeader;
using qovix::rtc::KemVideoHeaderPacket;
using qovix::rtc::KemVideoMediaPacket;
using qovix::rtc::MediaAudioPacket;
using qovix::rtc::MediaAudioPacketList;
using qovix::rtc::MediaBuffer;
using qovix::rtc::MediaVideoPacket;

constexpr size_t kPayloadSize = 1200;
constexpr size_t kPackerSize = kPayloadSize + 64;

const std::string& payload() {
  static const std::string kBytes(kPayloadSize, '\x5c');
  return kBytes;
}

void countAllocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs_per_msg"] =
      static_cast<double>(qovix::bench::allocationCount() - before) /
      static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.SetItemsProcessed(state.iterations());
}

void BM_Audio25_Packers(benchmark::State& state) {
  KemMediaPacket packer(7, 1001);
  auto packet = std::make_shared<MediaAudioPacket>();
  packet->seq = 12;
  packet->aux = 3;
  packet->mark = 0x66;
  packet->stamp = 0x12345678;
  packet->payload = payload();
  const uint64_t before = qovix::bench::allocationCount();
  for (auto _ : state) {
    MediaBuffer wire;
    MediaAudioPacketList list;
    if (!packer.pack(packet, &wire) ||
        !KemMediaPacket::unpack(wire->data(), wire->size(), &list, 2)) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(list.packets.front()->payload.data());
  }
  countAllocations(state, before);
}

void BM_Audio25_Messages(benchmark::State& state) {
  std::string media = payload();
  const uint64_t before = qovix::bench::allocationCount();
  for (auto _ : state) {
    KemAudioPacket out;
    out.cid = 7;
    out.uid = 1001;
    out.audio.sequence = 12;
    out.audio.secondWord = 3;
    out.audio.codecByte = 0x66;
    out.audio.word = 0x12345678;
    out.audio.payload.swap(media);
    out.audio.innerLength = static_cast<uint16_t>(out.audio.payload.size() + 7);
    Packer packer(kPackerSize);
    int result = out.pack(packer);
    out.audio.payload.swap(media);
    KemAudioPacket in;
    Unpacker reader(packer.data(), packer.length(), 2);
    if (result != 0 || !in.unmarshal(reader)) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(in.audio.payload.data());
  }
  countAllocations(state, before);
}

void BM_Video148_Packers(benchmark::State& state) {
  KemVideoMediaPacket packer(7, 1001, true);
  MediaVideoPacket packet;
  packet.seq = 12;
  packet.aux = 3;
  packet.frameStamp = 0x01020304;
  packet.frameKind = 2;
  packet.streamNo = 1;
  packet.flags = MediaVideoPacket::kKeyFrameType;
  packet.hasExtension = true;
  packet.extTag = 9;
  packet.extList = {0x0A0B0C0D, 0x01020304};
  packet.payload = payload();
  const uint64_t before = qovix::bench::allocationCount();
  for (auto _ : state) {
    MediaBuffer wire;
    MediaVideoPacket in;
    if (!packer.pack(packet, &wire) ||
        !KemVideoMediaPacket::unpack(wire->data(), wire->size(), &in, 0, 0, 2)) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(in.payload.data());
  }
  countAllocations(state, before);
}

void BM_Video148_Messages(benchmark::State& state) {
  std::string media = payload();
  const uint64_t before = qovix::bench::allocationCount();
  for (auto _ : state) {
    KemVideoHeaderPacket out;
    out.cid = 7;
    out.uid = 1001;
    out.sequence = 12;
    out.secondWord = 3;
    out.header.word0 = 0x01020304;
    out.header.setNibbles(2, 1);
    out.header.byte2 = KemVideoHeader::kKeyFrameBit;
    out.header.flags = KemVideoHeader::kFlagExtension | KemVideoHeader::kFlagEncrypted;
    out.header.extensionWord = 9;
    out.header.extensionList = {0x0A0B0C0D, 0x01020304};
    out.payload.swap(media);
    Packer packer(kPackerSize);
    int result = out.pack(packer);
    out.payload.swap(media);
    KemVideoHeaderPacket in;
    Unpacker reader(packer.data(), packer.length(), 2);
    if (result != 0 || !in.unmarshal(reader)) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(in.payload.data());
  }
  countAllocations(state, before);
}

BENCHMARK(BM_Audio25_Packers)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Audio25_Messages)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Video148_Packers)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Video148_Messages)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (!qovix::bench::initializeInterleaved(argc, argv)) return 1;
  qovix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* uri : {"Audio25", "Video148"}) {
    const double ours = reporter.rate(std::string("BM_") + uri + "_Packers");
    const double peer = reporter.rate(std::string("BM_") + uri + "_Messages");
    if (ours > 0 && peer > 0) {
      std::printf("ratio media_packets_%s_vs_kem_messages %.2f goal >= 1.0\n", uri, ours / peer);
    }
  }
  benchmark::Shutdown();
  return 0;
}
