#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_TRANSPORT_PARAMS_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_TRANSPORT_PARAMS_H_

// The transport parameters of the client hello: the four negotiable fields
// of a ZorvatConnectionOptions as a TagValueMap, each tag only when its field
// is present:
//   0 congestion-control type (sign-extended: a negative type cannot be sent)
//   1 congestion-control private flag (zero-extended)
//   2 handshake reply copies
//   3 default ACK delay in ms
// Four pairs take at most 36 bytes, well inside the hello's one-byte-length
// block.

#include <cstdint>
#include <vector>

#include "qovix_universal_transport/zorvat/core/connection_options.h"

namespace qovix {
namespace zorvat {

class TransportParams {
 public:
  // Replaces `*out` by the encoding of the present fields (empty when none
  // is). False, with `*out` untouched, for a null `out` or a value outside
  // the VarInt62 range (any negative field).
  static bool Serialize(const ZorvatConnectionOptions& options, std::vector<uint8_t>* out);

  // Sets the fields whose tags the bytes carry (tags 0 to 2 take the low 32
  // bits, tag 3 the whole value) and leaves the others; unknown tags are
  // ignored. False, changing nothing, when the bytes are not a well-formed
  // tag-value map.
  static bool Parse(ZorvatConnectionOptions* options, const std::vector<uint8_t>& bytes);
  static bool Parse(ZorvatConnectionOptions* options, const uint8_t* data, size_t length);
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_TRANSPORT_PARAMS_H_
