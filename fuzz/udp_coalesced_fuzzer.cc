// Reads arbitrary bytes as the control data of a received message and cuts
// a message by what it names: the reader must stay inside the bytes (they
// sit in a buffer of exactly their size), and the pieces must cover the
// message exactly, in order, none empty and none longer than the segment.
// A well-formed receive-offload control message reads back its size.
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "sek_sdk/src/utils/net/socket/udp_coalesced.h"

namespace {

using qovix::commons::coalescedSegmentSize;
using qovix::commons::forEachCoalesced;

void checkPieces(uint32_t length, uint32_t segment) {
  uint32_t next = 0;
  uint32_t pieces = 0;
  forEachCoalesced(length, segment, [&](uint32_t offset, uint32_t size) {
    if (offset != next) abort();
    if (size == 0 && length != 0) abort();
    if (segment != 0 && segment < length && size > segment) abort();
    if (static_cast<uint64_t>(offset) + size > length) abort();
    next = offset + size;
    ++pieces;
    return true;
  });
  if (next != length || pieces == 0) abort();
  if (segment != 0 && segment < length && pieces != (length + segment - 1) / segment) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<uint8_t[]> control(new uint8_t[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(control.get(), data, size);
  const uint32_t segment = coalescedSegmentSize(size > 0 ? control.get() : nullptr, size);
  // Any message length up to the largest datagram, from the first bytes.
  uint32_t length = 0;
  if (size >= 2) length = static_cast<uint32_t>(data[0] | (data[1] << 8));
  checkPieces(length, segment);
  checkPieces(length, length > 0 ? 1 + (segment % length) : segment);

  // A message the kernel would write, behind another control message.
  alignas(cmsghdr) uint8_t built[CMSG_SPACE(sizeof(int)) * 2] = {};
  msghdr message{};
  message.msg_control = built;
  message.msg_controllen = sizeof(built);
  cmsghdr* first = CMSG_FIRSTHDR(&message);
  first->cmsg_level = SOL_IP;
  first->cmsg_type = IP_TOS;
  first->cmsg_len = CMSG_LEN(sizeof(int));
  cmsghdr* second = CMSG_NXTHDR(&message, first);
  second->cmsg_level = SOL_UDP;
  second->cmsg_type = UDP_GRO;
  second->cmsg_len = CMSG_LEN(sizeof(int));
  const int wanted = static_cast<int>(length % 65536) + 1;
  std::memcpy(CMSG_DATA(second), &wanted, sizeof(wanted));
  if (coalescedSegmentSize(built, sizeof(built)) != static_cast<uint32_t>(wanted)) abort();
  return 0;
}
