#ifndef TESTING_RELAY_SERVER_RELAY_REQUEST_CHECK_H_
#define TESTING_RELAY_SERVER_RELAY_REQUEST_CHECK_H_

// What the media-relay stand-in accepts from a client: the session messages
// (logins 71 and 74, leave 3, pings 146 and 20, stream-info request 133)
// must carry exactly their fields in order; a login's details must have
// their keys ascending and unrepeated, every always-present key and the
// fixed values (protocol version 11, key 13 "1", key 31 empty, key 29 "19"
// or, hidden, "83"). Media and peer messages pass unchecked.
//
//   const std::string fault = checkRelayMessage(data, size, scramble_byte);
//   if (!fault.empty()) ... refuse: "uri 71: details: key 14 missing"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qovix {
namespace testing {

// Empty when the message matches its table (or is not a session message);
// else the uri and what is wrong. `scramble_byte` unscrambles the details
// of uri 74.
std::string checkRelayMessage(const uint8_t* data, size_t size, uint8_t scramble_byte);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RELAY_SERVER_RELAY_REQUEST_CHECK_H_
