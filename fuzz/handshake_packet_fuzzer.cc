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

  // Rebuilt from content (the flags say only what the content holds), it
  // must read back equal.
  packet.set_flags(packet.flags());
  RefBufferSlice rebuilt;
  if (!packet.Serialize(rebuilt) || rebuilt.length() != packet.SerializedSize()) abort();
  HandshakePacket again;
  if (!again.Parse(rebuilt) || !(again == packet)) abort();
  return 0;
}
