// Feeds arbitrary datagrams to HandshakePacket::Parse. The reader must stay
// inside the bytes given; a packet it accepts must serialise again from its
// content and read back equal, and its log text must be composable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "qovix_universal_transport/zorvat/core/handshake_packet.h"
#include "qovix_universal_transport/zorvat/core/ref_buffer.h"

using namespace qovix::zorvat;  // NOLINT(build/namespaces): a fuzzer's own file

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 70000) return 0;
  // An exact-size copy, so that AddressSanitizer sees any read past the end.
  const RefBufferSlice datagram(RefBuffer::CreateCopy(data, static_cast<uint32_t>(size)));
  HandshakePacket packet;
  if (!packet.Parse(datagram)) return 0;
  RefBufferSlice cached;
  if (!packet.Serialize(cached) || cached.view() != datagram.view()) abort();
  (void)packet.DebugString();

  // Rebuilt from content: a flagged but empty block or tag list is not
  // written again, so only a packet whose flags match its content must
  // come back whole.
  packet.set_flags(packet.flags());
  RefBufferSlice rebuilt;
  if (!packet.Serialize(rebuilt) || rebuilt.length() != packet.SerializedSize()) abort();
  const bool flags_match =
      ((packet.flags() & HandshakePacket::kFlagBlockA) != 0) == !packet.block_a().empty() &&
      ((packet.flags() & HandshakePacket::kFlagBlockB) != 0) == !packet.block_b().empty() &&
      ((packet.flags() & HandshakePacket::kFlagTags) != 0) == !packet.tags().empty();
  HandshakePacket again;
  const bool parsed = again.Parse(rebuilt);
  if (flags_match && !parsed) abort();
  if (parsed && !(again == packet)) abort();
  return 0;
}
