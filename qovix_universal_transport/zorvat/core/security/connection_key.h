#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CONNECTION_KEY_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CONNECTION_KEY_H_

// The names of the other end of a universal-transport connection.
//
// ConnectionKey: a peer's socket address, or a bare 64-bit connection id.
// Equality follows what tells peers apart: IPv4 address and port; IPv6 flow
// information, address and port (not the scope id); any other family is
// equal to any other of the same family. Equal keys hash alike.
//
// DispatchKey: what the dispatcher files a connection under: the connection
// id a packet carries, else the ConnectionKey of the datagram's source. An id
// read from a packet never equals a source key, whatever its value.
//
//   std::unordered_map<DispatchKey, Connection*, DispatchKeyHash> connections;
//   connections[DispatchKey::FromConnectionId(id)] = connection;
//
// Plain values: copying, comparing and hashing work on the inline bytes and
// never allocate; only the text forms do.

#include <cstddef>
#include <cstdint>
#include <string>

#include "sek_sdk/src/utils/address/socket_address.h"

namespace qovix {
namespace zorvat {

using commons::SocketAddress;

// MurmurHash2 (32-bit, multiplier 0x5BD1E995) of `length` bytes.
uint32_t MurmurHash2(const void* data, size_t length, uint32_t seed);

class ConnectionKey {
 public:
  enum Kind : uint8_t { kConnectionId = 0, kSocketAddress = 1 };
  // What AddressFamily answers.
  enum Family : int { kFamilyIpv4 = 0, kFamilyIpv6 = 1, kFamilyOther = 2, kFamilyNone = 3 };

  // Connection id 0.
  ConnectionKey() : kind_(kConnectionId), connection_id_(0) {}
  static ConnectionKey FromSocketAddress(const SocketAddress& address);
  static ConnectionKey FromConnectionId(uint64_t connection_id);

  bool operator==(const ConnectionKey& other) const;
  bool operator!=(const ConnectionKey& other) const { return !(*this == other); }

  uint32_t Hash() const;
  // The id in decimal, or the address as "ip:port".
  std::string ToString() const;
  int AddressFamily() const;
  // In host order; 0 for ids and for families other than IPv4 and IPv6.
  uint16_t Port() const;

  Kind kind() const { return kind_; }
  // Meaningful for kConnectionId only.
  uint64_t connection_id() const { return connection_id_; }
  // Meaningful for kSocketAddress only.
  const SocketAddress& address() const { return address_; }

 private:
  Kind kind_;
  union {
    uint64_t connection_id_;
    SocketAddress address_;
  };
};

struct ConnectionKeyHash {
  size_t operator()(const ConnectionKey& key) const { return key.Hash(); }
};

class DispatchKey {
 public:
  enum Kind : uint8_t { kConnectionId = 0, kSource = 1 };

  DispatchKey() : kind_(kConnectionId), connection_id_(0) {}
  static DispatchKey FromConnectionId(uint64_t connection_id);
  static DispatchKey FromSource(const ConnectionKey& source);

  bool operator==(const DispatchKey& other) const;
  bool operator!=(const DispatchKey& other) const { return !(*this == other); }
  uint32_t Hash() const;
  std::string ToString() const;

  Kind kind() const { return kind_; }
  uint64_t connection_id() const { return connection_id_; }
  const ConnectionKey& source() const { return source_; }

 private:
  Kind kind_;
  uint64_t connection_id_;
  ConnectionKey source_;
};

struct DispatchKeyHash {
  size_t operator()(const DispatchKey& key) const { return key.Hash(); }
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_CONNECTION_KEY_H_
