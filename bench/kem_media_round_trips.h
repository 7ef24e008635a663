#ifndef BENCH_KEM_MEDIA_ROUND_TRIPS_H_
#define BENCH_KEM_MEDIA_ROUND_TRIPS_H_

// The media-relay message classes' round trips of the two media records a
// call sends most, shared by the benchmarks that hold other codecs against
// them: uri 25 (one audio packet) and uri 148 (a video packet with a
// two-entry header extension), each with a 1200-byte payload. One item is
// one message packed into a new buffer and read back into a new message
// object, as a sender and a receiver each do. Include it beside
// bench/allocation_counter.h in the benchmark's one source file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/allocation_counter.h"
#include "benchmark/benchmark.h"
#include "sek_sdk_private/src/server_channel/messages/kem_media_messages.h"

namespace qovix {
namespace bench {

constexpr size_t kMediaPayloadSize = 1200;
// Room for the payload and every header field: a sender sizes its packer
// so that a media record needs no growth.
constexpr size_t kMediaPackerSize = kMediaPayloadSize + 64;

inline const std::string& mediaPayload() {
  static const std::string kBytes(kMediaPayloadSize, '\x5c');
  return kBytes;
}

// Reports the heap allocations per item since `before` and the item count.
inline void countAllocations(benchmark::State& state, uint64_t before) {
  state.counters["allocs_per_msg"] =
      static_cast<double>(allocationCount() - before) /
      static_cast<double>(state.iterations() ? state.iterations() : 1);
  state.SetItemsProcessed(state.iterations());
}

inline void kemAudio25RoundTrips(benchmark::State& state) {
  std::string media = mediaPayload();
  const uint64_t before = allocationCount();
  for (auto _ : state) {
    rtc::KemAudioPacket out;
    out.cid = 7;
    out.uid = 1001;
    out.audio.sequence = 12;
    out.audio.secondWord = 3;
    out.audio.codecByte = 0x66;
    out.audio.word = 0x12345678;
    out.audio.payload.swap(media);  // as senders do: no payload copy
    out.audio.innerLength = static_cast<uint16_t>(out.audio.payload.size() + 7);
    commons::Packer packer(kMediaPackerSize);
    int result = out.pack(packer);
    out.audio.payload.swap(media);

    rtc::KemAudioPacket in;
    commons::Unpacker reader(packer.data(), packer.length(), 2);
    if (result != 0 || !in.unmarshal(reader)) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(in.audio.payload.data());
  }
  countAllocations(state, before);
}

inline void kemVideo148RoundTrips(benchmark::State& state) {
  using rtc::KemVideoHeader;
  std::string media = mediaPayload();
  const uint64_t before = allocationCount();
  for (auto _ : state) {
    rtc::KemVideoHeaderPacket out;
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
    commons::Packer packer(kMediaPackerSize);
    int result = out.pack(packer);
    out.payload.swap(media);

    rtc::KemVideoHeaderPacket in;
    commons::Unpacker reader(packer.data(), packer.length(), 2);
    if (result != 0 || !in.unmarshal(reader)) {
      state.SkipWithError("round trip failed");
      break;
    }
    benchmark::DoNotOptimize(in.payload.data());
  }
  countAllocations(state, before);
}

}  // namespace bench
}  // namespace qovix

#endif  // BENCH_KEM_MEDIA_ROUND_TRIPS_H_
