#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_AP_EVENT_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_AP_EVENT_H_

// What the access-point client emits for every answer and every time-out of
// its requests; owners learn the outcome of their requests only from these.

#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace base {

// Kind bits (ApKindFlags): the services an access-point request asks for
// and an answer names (ApEvent::kindBits).
enum ApKindFlags : uint32_t {
  kApKindKem = 0x1,
  kApKindStun = 0x2,
  kApKindCds = 0x8,
  kApKindTds = 0x40,
  kApKindWorkerManager = 0x100,
  kApKindLastmile = 0x200,
  kApKindUserAccount = 0x4000,
  kApKindProxy = 0x8000,
  kApKindUdpProxy = 0x10000,
  kApKindTcpProxy = 0x20000,
  kApKindTcpTlsProxy = 0x40000,
};

}  // namespace base

namespace rtc {

// A server an access point named: IP text (empty for the all-zero IPv4
// address), port and the ticket to present to it.
struct ApServerAddress {
  std::string ip;
  uint16_t port = 0;
  std::string ticket;

  bool operator==(const ApServerAddress& o) const {
    return ip == o.ip && port == o.port && ticket == o.ticket;
  }
};

// Connect types of an event: how the answer came in.
constexpr uint32_t kApConnectNone = 0;  // time-out event
constexpr uint32_t kApConnectDatagram = 1;
constexpr uint32_t kApConnectStream = 2;

// Client-side results beside the mapped server codes.
constexpr uint32_t kApResultNoAddress = 103;
constexpr uint32_t kApResultTimedOut = 104;

// One answer or time-out; lives only during its emission.
struct ApEvent {
  int32_t reserved = 0;
  // uri 70: the channel id the access point assigned and the uid it gave.
  uint32_t cid = 0;
  // uri 70: the uid given; uri 73: the uid registered for the account.
  uint32_t uid = 0;
  // The answering access point (empty in the time-out event).
  commons::SocketAddress sender;
  // Time-out event: the servers whose answer was overdue.
  std::vector<commons::SocketAddress> timedOutServers;
  std::vector<ApServerAddress> addresses;
  // uri 70: successful answers of the request, this one included.
  uint32_t answerCount = 0;
  // uri 70 and 73: milliseconds since the request was made (low 32 bits).
  int32_t responseTimeMs = 0;
  // 0, a mapped server code (101, 102, 105, 109, 110), 103 or 104.
  uint32_t result = 0;
  // The answer's code field; 1 in the time-out event.
  uint32_t serverCode = 0;
  // uri 70 detail 1, normalised: the client's address as the AP saw it.
  std::string clientAddress;
  // uri 70 detail 2.
  std::string ispName;
  // uri 70: 1 when the manager knows more than one reported client address.
  uint8_t multipleClientAddresses = 0;
  uint32_t unused[2] = {0, 0};
  // The kind bits answered (low 16 bits of the answer's flags for 68/70/75).
  uint16_t kindBits = 0;
  // uri 62.
  std::string workerManagerName;
  std::string workerManagerResponse;
  // uri 55 and 56: the unscrambled document text.
  std::string configText;
  // uri 70: 1 when detail 5 is present.
  uint8_t detail5 = 0;
  // uri 70: detail 4; uri 73: the answer's app id.
  std::string detail4OrAppId;
  // 1 when uri 70 detail 3 is exactly "CN", else -1.
  int32_t regionMark = -1;
  // uri 70: the answer's second u64.
  uint64_t value64 = 0;
  uint32_t connectType = kApConnectNone;
  // The answer came over a link whose server proved the deployment's
  // certificate (TLS); what it carries is the operator's.
  bool verifiedLink = false;
  // uri 73: the account answered.
  std::string userAccount;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_AP_EVENT_H_
