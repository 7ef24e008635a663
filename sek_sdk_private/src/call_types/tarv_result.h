#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_TARV_RESULT_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_TARV_RESULT_H_

// One channel-gateway answer, refusal or batch of time-outs, as the gateway
// client emits it on the call context's gatewayResponseSignal, and one
// media-relay server of it.
//
// Thread: made and read on the major worker.

#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace rtc {

struct KemServerInfo {
  uint16_t reserved = 0;
  std::string ip;  // dotted IPv4 or IPv6 text; empty for 0.0.0.0
  uint16_t port = 0;
  std::string ticket;  // carried by the media-relay login
};

// Result codes.
enum TarvResultCode : int32_t {
  kTarvSuccess = 0,
  kTarvRefused = 101,        // server code 5 or 11
  kTarvRefusedCode7 = 102,   // server code 7
  kTarvNoServers = 103,      // the answer named no media-relay server
  kTarvTimedOut = 104,       // requests unanswered after 2000 ms
  kTarvOtherError = 105,     // any other server code
  kTarvRefusedCode10 = 109,  // server code 10 or 13
  kTarvRefusedCode9 = 110,   // server code 9 or 12
};

struct TarvResult {
  // The call context's gateway number, on a uri 43 success.
  uint32_t number = 0;
  // All bits set for uri 39 / 29 answers, 0 for time-outs.
  uint32_t cid = 0;
  uint32_t uid = 0;
  // The gateway that answered; empty for time-outs.
  commons::SocketAddress responder;
  // The gateways whose requests timed out (code 104 only).
  std::vector<commons::SocketAddress> timedOut;
  std::vector<KemServerInfo> servers;
  uint32_t responseNumber = 0;
  int32_t elapsedMs = 0;
  int32_t code = kTarvSuccess;
  int32_t serverCode = 0;
  std::string wanAddress;
  std::string gatewayText;
  bool multiIp = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_TARV_RESULT_H_
