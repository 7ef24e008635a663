#ifndef TESTING_RELAY_SERVER_RELAY_REQUEST_CHECK_H_
#define TESTING_RELAY_SERVER_RELAY_REQUEST_CHECK_H_

// What the media-relay stand-in accepts from a client: the session messages
// (logins 71 and 74, leave 3, pings 146 and 20, stream-info request 133)
// must carry exactly their fields in order; a login's details must have
// their keys ascending and unrepeated, every always-present key and the
// fixed values (protocol version 11, key 13 "1", key 31 empty, key 29 "19"
// or, hidden, "83"). The video record (148) must carry its header with the
// extension exactly when its flags say so, and its payload; video feedback
// (143) its four fields and the feedback bytes; a report envelope (34) its
// cid, uid and one whole record, which, when it is the bill statistics
// (125), must carry their head with the value -1 and exactly the peer
// entries they count. An audio resend request (129) must carry its three
// words, its sequences ascending and unrepeated and its time word; a resent
// audio bundle (145) its head and whole audio records, each inner length
// counting the bytes behind it. Other media and peer messages pass
// unchecked.
//
//   const std::string fault = checkRelayMessage(data, size, scramble_byte);
//   if (!fault.empty()) ... refuse: "uri 71: details: key 14 missing"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace qovix {
namespace testing {

class WireReader;

// What a login's detail map must hold; the values of the keys both relay
// forms know are checked alike (network names, device text, decimal
// numbers, role numbers, bitrate JSON).
struct LoginDetailRules {
  std::vector<uint32_t> allowed;
  std::vector<uint32_t> always;
  // The accepted texts of key 29.
  std::vector<std::string> key29;
};

// The login details of the plain-UDP relay (`hidden`: uri 74).
LoginDetailRules udpLoginRules(bool hidden);

// The shared pieces of the login checks, for the stand-ins of both relay
// forms. Each fails `in` with the field at fault.
// cid, uid, protocol version 11, a time that is not 0.
bool checkLoginHead(WireReader& in, uint32_t* cid, uint32_t* uid);
bool checkLoginDetails(WireReader& in, const std::map<uint32_t, std::string>& details,
                       const LoginDetailRules& rules);
// map<uint8,uint32> with keys ascending, unrepeated and among `allowed`.
bool checkCounterMap(WireReader& in, const char* field, std::initializer_list<uint8_t> allowed);

// A client's bill statistics (uri 125): the local upstream video and, per
// remote peer, its state and the video received from it.
struct BillReport {
  struct Peer {
    uint32_t uid = 0;
    uint32_t state = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t frameRate = 0;
  };
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t flags = 0;
  uint16_t upstreamWidth = 0;
  uint16_t upstreamHeight = 0;
  std::vector<Peer> peers;
};

// Reads a whole uri 125 record (length word included) into `out`; empty
// when it matches its table, else what is wrong.
std::string readBillReport(const uint8_t* data, size_t size, BillReport* out);
// Reads a report envelope (uri 34: cid, uid, one whole record) and hands
// back the record it carries; empty when it matches its table, else what is
// wrong.
std::string readEmbeddedRecord(const uint8_t* data, size_t size, std::string* record);

// An audio resend request (uri 129): who asks, whose packets, which.
struct AudioResendRequest {
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint32_t peerUid = 0;
  std::vector<uint16_t> sequences;
  uint32_t time = 0;
};

// An audio bundle (uri 144) or resent bundle (145): its head and the
// sequence of each packet it carries, in order.
struct AudioBundle {
  uint16_t uri = 0;
  uint32_t cid = 0;
  uint32_t uid = 0;
  uint16_t groupWord = 0;
  uint16_t messageSequence = 0;
  uint16_t sendTime = 0;
  uint8_t flags = 0;
  std::vector<uint16_t> sequences;
};

// Read a whole record (length word included) into `out`; empty when it
// matches its table, else what is wrong.
std::string readAudioResendRequest(const uint8_t* data, size_t size, AudioResendRequest* out);
std::string readAudioBundle(const uint8_t* data, size_t size, AudioBundle* out);

// Empty when the message matches its table (or is not a session message);
// else the uri and what is wrong. `scramble_byte` unscrambles the details
// of uri 74.
std::string checkRelayMessage(const uint8_t* data, size_t size, uint8_t scramble_byte);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RELAY_SERVER_RELAY_REQUEST_CHECK_H_
