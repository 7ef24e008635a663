// The RSFEC block decoder and the byte-wise erasure decoder on arbitrary
// packet lists: whatever the indices, lengths and layouts, decoding fails
// cleanly or answers data packets 0..k-1 that lie within bounds.
//
// Input: n u8, m u8, layout u8, packet count u8, then per packet index u8 and
// length u16 (% 1500) and that many bytes; then a 255-byte block, k u8,
// nroots u8, erasure count u8 and the erasures (u8 each).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/webrtc/modules/video_coding/rsfec_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  static webrtc::RsfecDecoder* decoder = new webrtc::RsfecDecoder();
  qovix::fuzzing::FuzzReader in(data, size);
  const unsigned n = in.read(1);
  const unsigned m = in.read(1);
  const bool equal_length = in.read(1) & 1;
  const uint32_t count = in.read(1);
  std::vector<std::vector<uint8_t>> payloads;
  std::list<webrtc::RsfecPacketRef> packets;
  payloads.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t index = in.read(1);
    payloads.push_back(in.bytes(in.read(2) % 1500));
    packets.push_back({payloads.back().empty() ? nullptr : payloads.back().data(),
                       static_cast<uint32_t>(payloads.back().size()), index});
  }
  const int total = decoder->DecodePackets(&packets, n, m, equal_length);
  if (total >= 0) {
    uint32_t expected = 0;
    for (const webrtc::RsfecPacketRef& packet : packets) {
      if (packet.index != expected++ || packet.length > 1400) abort();
      volatile uint8_t sink = packet.length > 0 ? packet.data[packet.length - 1] : 0;
      (void)sink;
    }
  }

  std::vector<uint8_t> block = in.bytes(255);
  block.resize(255);
  const int k = static_cast<int>(in.read(1));
  int nroots = static_cast<int>(in.read(1));
  if (k + nroots > 255) nroots = 255 - k;
  int erasures[255];
  int erasure_count = static_cast<int>(in.read(1)) % (nroots + 1);
  for (int i = 0; i < erasure_count; ++i) {
    erasures[i] = static_cast<int>(in.read(1)) % (k + nroots > 0 ? k + nroots : 1);
  }
  webrtc::RsfecCodec codec;
  codec.Decode(block.data(), erasures, erasure_count, k, nroots);
  return 0;
}
