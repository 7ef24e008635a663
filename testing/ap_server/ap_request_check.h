#ifndef TESTING_AP_SERVER_AP_REQUEST_CHECK_H_
#define TESTING_AP_SERVER_AP_REQUEST_CHECK_H_

// What the access point stand-in accepts: each request (one whole record,
// length word included) must carry exactly its uri's fields in order, with
// detail-map keys ascending and unrepeated, its always-present keys, and the
// fixed values the request kind has (kind bits, zero fields, cipher).
//
//   const std::string fault = checkApRequest(bytes.data(), bytes.size());
//   if (!fault.empty()) ... refuse: "uri 69: details: key 11 missing"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qovix {
namespace testing {

// Empty when the request matches its table; else the uri and what is wrong.
std::string checkApRequest(const uint8_t* data, size_t size);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_AP_SERVER_AP_REQUEST_CHECK_H_
