// A received packet stream decoded from bytes through every receive-side
// table (receive window, sequence windows, receive rate calculator, channel
// quality), interleaved with outgoing frames and arbitrary resend requests
// through the packet assembler. The tables must stay within their bounds.
//
// Input: records, each an opcode byte then its fields (little-endian):
//   opcode % 4 < 3: a packet: seq u16, send stamp u32, size u16, source u8,
//                   stream u8, flags u8 (bit 0 video, the rest the kind),
//                   advance u8 (ms before it arrives);
//   opcode % 4 = 3: an assembler step chosen by opcode / 4 % 5: a frame
//                   (seq u16, size u16, mark u8, payload type u8, timestamp
//                   u32), assemble, a resend (count u8, then count u16
//                   numbers), dropStale (advance u16), FEC (n u8, k u8).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "sek_sdk_private/src/call_engine/resend_cache/packet_assembler.h"
#include "testing/call_engine_fakes/receive_path_harness.h"

namespace {

using qovix::rtc::AssembledPacket;
using qovix::rtc::AudioFrameRecord;
using qovix::rtc::PacketAssembler;
using qovix::testing::ReceivePathHarness;

using Reader = qovix::fuzzing::FuzzReader;

void assemblerStep(uint32_t choice, Reader& in, PacketAssembler& assembler,
                   qovix::testing::FakeClock& clock) {
  switch (choice % 5) {
    case 0: {
      auto frame = std::make_shared<AudioFrameRecord>();
      frame->seq = static_cast<uint16_t>(in.read(2));
      frame->payload.assign(in.read(2) % 1300, 'p');
      frame->mark = static_cast<uint8_t>(in.read(1));
      frame->payloadType = static_cast<uint8_t>(in.read(1) % 3);
      frame->timestamp = in.read(4);
      assembler.onFrame(frame);
      break;
    }
    case 1: {
      AssembledPacket packet;
      if (assembler.assemble(&packet) && packet.size > PacketAssembler::kMaxPacketSize) abort();
      break;
    }
    case 2: {
      std::set<uint16_t> requested;
      for (uint32_t count = in.read(1) * 2; count > 0; --count) {
        requested.insert(static_cast<uint16_t>(in.read(2)));
      }
      std::vector<AssembledPacket> packets;
      assembler.resend(requested, &packets);
      for (const AssembledPacket& packet : packets) {
        if (packet.frames.empty() || packet.size > PacketAssembler::kMaxPacketSize) abort();
      }
      PacketAssembler::clearFrames(&packets);
      break;
    }
    case 3:
      clock.advance(in.read(2));
      assembler.dropStale(clock.now);
      break;
    default:
      assembler.setFecParameters(static_cast<uint8_t>(in.read(1) % 6),
                                 static_cast<uint8_t>(in.read(1) % 6));
      break;
  }
  if (assembler.cachedFrameCount() > 300) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ReceivePathHarness path;
  PacketAssembler assembler(300, path.clock().source());
  Reader in(data, size);
  while (in.more()) {
    const uint32_t opcode = in.read(1);
    if (opcode % 4 == 3) {
      assemblerStep(opcode / 4, in, assembler, path.clock());
      continue;
    }
    ReceivePathHarness::Packet packet;
    packet.seq = static_cast<uint16_t>(in.read(2));
    packet.sendTs = in.read(4);
    packet.payloadSize = in.read(2);
    packet.source = in.read(1);
    packet.stream = static_cast<uint16_t>(in.read(1));
    const uint32_t flags = in.read(1);
    packet.video = (flags & 1) != 0;
    packet.kind = static_cast<uint8_t>(flags >> 1);
    packet.advanceMs = static_cast<uint16_t>(in.read(1));
    path.feed(packet);
  }
  path.periodic();
  if (!path.withinCaps()) abort();
  return 0;
}
