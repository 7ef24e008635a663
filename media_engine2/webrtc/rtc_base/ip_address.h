#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_IP_ADDRESS_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_IP_ADDRESS_H_

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

struct addrinfo;

namespace rtc {

// An IP address value: family 0 (unspecified), AF_INET (2) or AF_INET6 (10)
// and 16 bytes in network order. An IPv4 address fills the first 4 bytes and
// leaves the others zero; the unspecified address is all zero.
class IPAddress {
 public:
  IPAddress();
  explicit IPAddress(const in_addr& ip4);
  explicit IPAddress(const in6_addr& ip6);
  // An IPv4 address given in host order (0x7F000001 is 127.0.0.1).
  explicit IPAddress(uint32_t ip4_host_order);
  IPAddress(const IPAddress&) = default;
  IPAddress& operator=(const IPAddress&) = default;
  virtual ~IPAddress();

  int family() const { return family_; }
  // The text form (inet_ntop); empty for the unspecified family.
  std::string toText() const;
  // The stored address bytes of the IPv4 or IPv6 form.
  in_addr ipv4Bytes() const;
  in6_addr ipv6Bytes() const;

  // Unspecified first, then IPv4 (as 32-bit numbers), then IPv6 (bytewise).
  bool operator<(const IPAddress& other) const;
  bool operator==(const IPAddress& other) const;
  bool operator!=(const IPAddress& other) const { return !(*this == other); }

 private:
  int family_ = 0;
  uint8_t bytes_[16] = {};
};

// Parses a dotted IPv4 or an IPv6 text. Answers false and leaves `out`
// unchanged for anything else.
bool IPFromText(const std::string& text, IPAddress* out);

// 0.0.0.0, :: and ::ffff:0.0.0.0.
bool isAnyAddress(const IPAddress& address);
// 127.0.0.0/8 and ::1.
bool isLoopbackAddress(const IPAddress& address);
// 0.0.0.0 for AF_INET, :: for AF_INET6, the unspecified address otherwise.
IPAddress anyAddressOf(int family);

// Converts one getaddrinfo result entry. False without an entry, without its
// socket address, or for a family other than IPv4 and IPv6.
bool addressFromResolverEntry(const addrinfo* entry, IPAddress* out);

// Resolves `hostname` with the system resolver (blocking), keeping results of
// `family` only (0: both families), in the resolver's order. Answers 0, the
// getaddrinfo error code, or -1 without an output array.
int ResolveHostname(const std::string& hostname, int family, std::vector<IPAddress>* addresses);

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_IP_ADDRESS_H_
