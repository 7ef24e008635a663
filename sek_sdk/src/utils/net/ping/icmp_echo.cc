#include "sek_sdk/src/utils/net/ping/icmp_echo.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <sys/socket.h>

#include <cstring>

namespace qovix {
namespace commons {

uint16_t internetChecksum(const uint8_t* data, size_t length) {
  uint32_t sum = 0;
  size_t i = 0;
  // Sums 16-bit words in memory order; the result is stored the same way,
  // which makes the checksum independent of the host's byte order.
  for (; i + 1 < length; i += 2) {
    uint16_t word;
    memcpy(&word, data + i, 2);
    sum += word;
  }
  if (i < length) {
    uint16_t word = 0;
    memcpy(&word, data + i, 1);
    sum += word;
  }
  while ((sum >> 16) != 0) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

void buildIcmpEcho(uint8_t out[kIcmpEchoLength], uint16_t identifier, uint8_t sequence,
                   uint64_t send_time_ms, uint32_t ipv4) {
  memset(out, 0, kIcmpEchoLength);
  out[0] = kIcmpEchoRequest;
  out[1] = 0;
  memcpy(out + 4, &identifier, 2);
  out[6] = sequence;
  out[7] = 0;
  for (int i = 0; i < 8; ++i) out[8 + i] = static_cast<uint8_t>(send_time_ms >> (8 * i));
  memcpy(out + 16, &ipv4, 4);
  uint16_t checksum = internetChecksum(out, kIcmpEchoLength);
  memcpy(out + 2, &checksum, 2);
}

bool parseIcmpEcho(const uint8_t* data, size_t length, bool has_ip_header, uint16_t identifier,
                   IcmpEchoMessage* out) {
  if (data == nullptr || out == nullptr) return false;
  if (has_ip_header) {
    if (length < 1) return false;
    size_t header = static_cast<size_t>(data[0] & 0x0F) * 4;
    if (header < 20 || length < header + 8) return false;
    data += header;
    length -= header;
  }
  if (length != kIcmpEchoLength) return false;
  uint16_t id;
  memcpy(&id, data + 4, 2);
  if (id != identifier) return false;
  out->type = data[0];
  out->sequence = data[6];
  out->sendTimeMs = 0;
  for (int i = 0; i < 8; ++i) out->sendTimeMs |= static_cast<uint64_t>(data[8 + i]) << (8 * i);
  memcpy(&out->ipv4, data + 16, 4);
  return true;
}

bool attachIcmpEchoFilter(int fd, uint16_t identifier) {
  // The socket's packets start at the IPv4 header; X holds its length.
  sock_filter program[] = {
      BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
      BPF_STMT(BPF_ALU | BPF_SUB | BPF_X, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIcmpEchoLength, 0, 4),
      // The identifier as the message stores it, read as a big-endian word.
      BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohs(identifier), 0, 2),
      BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kIcmpEchoRequest, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, 0),
      BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
  };
  sock_fprog filter{};
  filter.len = static_cast<unsigned short>(sizeof(program) / sizeof(program[0]));
  filter.filter = program;
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof(filter)) != 0) return false;
  // What the host's traffic queued between socket() and here never met the
  // filter: drop it, nothing of ours was sent yet.
  uint8_t discarded[2048];
  while (recv(fd, discarded, sizeof(discarded), MSG_DONTWAIT) >= 0) {
  }
  return true;
}

}  // namespace commons
}  // namespace qovix
