#ifndef RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_UTILITY_H_
#define RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_UTILITY_H_

// Text helpers for taking RTMP URLs apart and resolving the server host.

#include <string>

namespace qovix {
namespace rtmp {

// The host itself when it is a dotted IPv4 address, else its first IPv4
// address from the resolver, or "" when it does not resolve. Blocks on DNS.
std::string resolveHostIPv4(std::string host);
// Every `from` replaced by `to`; the search goes on from where `to` was put,
// so "aa" -> "a" in "aaa" gives "a". An empty `from` returns the text.
std::string replaceAll(std::string text, const std::string& from, const std::string& to);
// The text without the last occurrence of `part`.
std::string eraseLastSubstring(std::string text, const std::string& part);

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_RTMP_SENDER_SRS_UTILITY_H_
