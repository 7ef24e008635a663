#ifndef TESTING_TRANSPORT_RELAY_SERVER_TRANSPORT_RELAY_CHECK_H_
#define TESTING_TRANSPORT_RELAY_SERVER_TRANSPORT_RELAY_CHECK_H_

// What the media-relay stand-in over the universal transport accepts from a
// client. The login (uri 71) arrives as the handshake's first data: its
// head, its detail keys and values (key 29 "23", no key 31), the ticket,
// at most 1024 bytes in all, and the capability entry (key 30) only within
// 1199 bytes of details, capability and ticket. Every later message must be
// one of those its stream kind carries (control kind 5, the message kinds 0
// and 1, audio kind 2, video kinds 3 and 4), framed as one whole message
// of server type 1, with exactly its fields in order and the cid and uid
// of the login; a peer receive report (uri 143 of type 7) must read whole.
//
//   LoginFacts login;
//   std::string fault = checkTransportLogin(bytes, size, &login);
//   fault = checkTransportMessage(5, data, size, login.cid, login.uid);
//   if (!fault.empty()) ... refuse: "kind 5 uri 146: reserved: 3"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace qovix {
namespace testing {

struct LoginFacts {
  uint32_t cid = 0;
  uint32_t uid = 0;
  std::map<uint32_t, std::string> details;
  std::string ticket;
};

// Empty when the login matches its table; `facts` is filled as far as it
// was read.
std::string checkTransportLogin(const uint8_t* data, size_t size, LoginFacts* facts);

// Empty when the message matches the table of its uri and the stream kind
// may carry it; `cid` and `uid` are the sender's from its login.
std::string checkTransportMessage(uint16_t kind, const uint8_t* data, size_t size, uint32_t cid,
                                  uint32_t uid);

// Empty when `payload` is a whole peer receive report (the payload of uri
// 143, feedback type 7).
std::string checkPeerReceiveReport(const uint8_t* payload, size_t size);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_TRANSPORT_RELAY_SERVER_TRANSPORT_RELAY_CHECK_H_
