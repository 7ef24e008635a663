#ifndef TESTING_GATEWAY_SERVER_GATEWAY_REQUEST_CHECK_H_
#define TESTING_GATEWAY_SERVER_GATEWAY_REQUEST_CHECK_H_

// What the channel gateway stand-in accepts: a create-channel request
// (uri 42) or a media-relay list request (uri 38), one whole record, with
// exactly its fields in order, detail keys ascending and unrepeated, the
// always-present keys 7, 9 and 11 (42) or 11 (38), a role of "0", "1" or
// "2" with the bitrate "0" for an audience member, and a bitrate written as
// a plain unsigned decimal.
//
//   std::map<uint32_t, std::string> details;
//   const std::string fault = checkGatewayRequest(data, size, &details);
//   if (fault.empty()) role = details[kGatewayRoleKey];

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace qovix {
namespace testing {

// Detail keys of the create-channel request the tests look at.
constexpr uint32_t kGatewayBitrateKey = 7;
constexpr uint32_t kGatewayRoleKey = 9;

// Empty when the request matches its table (and then `details`, when given,
// holds its detail map); else the uri and what is wrong.
std::string checkGatewayRequest(const uint8_t* data, size_t size,
                                std::map<uint32_t, std::string>* details = nullptr);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_GATEWAY_SERVER_GATEWAY_REQUEST_CHECK_H_
