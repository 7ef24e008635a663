#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_OPTIONS_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_OPTIONS_H_

// The option record of a universal-transport connection. Every field is
// optional: an absent field leaves the receiving component at its default, a
// present one overrides it. The same record holds the local options, the
// options a client asks its peer to use, and the options a peer asked for.
//
// The four fields below are the ones that travel in the client hello as
// transport parameters (TransportParams, tags 0 to 3).

#include <cstdint>
#include <optional>

namespace qovix {
namespace zorvat {

struct ZorvatConnectionOptions {
  // Congestion-control type 0..8; 9 keeps the current algorithm. Tag 0; a
  // negative type cannot be sent.
  std::optional<int32_t> cc_type;
  // Private flag word of the send algorithm. Tag 1, sent zero-extended.
  std::optional<int32_t> cc_private_flag;
  // Copies of each handshake packet a server sends: 0 counts as 1, above 3
  // as 3. Tag 2.
  std::optional<uint32_t> handshake_copies;
  // Default ACK delay in ms; a negative value is ignored. Tag 3.
  std::optional<int64_t> default_ack_delay;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_CONNECTION_OPTIONS_H_
