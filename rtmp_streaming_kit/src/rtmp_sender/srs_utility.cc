#include "rtmp_streaming_kit/src/rtmp_sender/srs_utility.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace qovix {
namespace rtmp {

std::string resolveHostIPv4(std::string host) {
  in_addr parsed{};
  if (inet_pton(AF_INET, host.c_str(), &parsed) == 1) return host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) return "";
  std::string address;
  for (const addrinfo* it = result; it != nullptr; it = it->ai_next) {
    if (it->ai_family != AF_INET || it->ai_addr == nullptr) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(it->ai_addr);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text)) != nullptr) {
      address = text;
      break;
    }
  }
  freeaddrinfo(result);
  return address;
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from == to || from.empty()) return text;
  // A replacement that holds the searched text is stepped over, so the loop ends.
  const size_t step = to.find(from) != std::string::npos ? to.size() : 0;
  size_t pos = text.find(from);
  while (pos != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos = text.find(from, pos + step);
  }
  return text;
}

std::string eraseLastSubstring(std::string text, const std::string& part) {
  if (part.empty()) return text;
  const size_t pos = text.rfind(part);
  if (pos != std::string::npos) text.erase(pos, part.size());
  return text;
}

}  // namespace rtmp
}  // namespace qovix
