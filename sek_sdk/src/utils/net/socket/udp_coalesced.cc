#include "sek_sdk/src/utils/net/socket/udp_coalesced.h"

#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>

#include <cstring>

namespace qovix {
namespace commons {

uint32_t coalescedSegmentSize(const uint8_t* control, size_t length) {
  if (control == nullptr) return 0;
  // The walk of CMSG_FIRSTHDR/CMSG_NXTHDR, on copies of the headers, with
  // every length checked against what is left.
  size_t offset = 0;
  while (length - offset >= sizeof(cmsghdr)) {
    cmsghdr header;
    std::memcpy(&header, control + offset, sizeof(header));
    if (header.cmsg_len < sizeof(cmsghdr) || header.cmsg_len > length - offset) return 0;
    const size_t data_offset = CMSG_LEN(0);
    if (header.cmsg_level == SOL_UDP && header.cmsg_type == UDP_GRO &&
        header.cmsg_len >= data_offset + sizeof(int)) {
      int segment = 0;
      std::memcpy(&segment, control + offset + data_offset, sizeof(segment));
      return segment > 0 ? static_cast<uint32_t>(segment) : 0;
    }
    // The next header starts at the aligned end of this one.
    const size_t step = CMSG_ALIGN(header.cmsg_len);
    if (step > length - offset) return 0;
    offset += step;
  }
  return 0;
}

}  // namespace commons
}  // namespace qovix
