#include "sek_sdk/src/utils/net/socket/packed_message.h"

#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace commons {

void packMessage(const PackableMessage& message, std::vector<uint8_t>* out) {
  Packer packer;
  if (message.pack(packer) != 0) {
    // Too big for the protocol's 16-bit length: nothing to send.
    out->clear();
    return;
  }
  out->assign(packer.data(), packer.data() + packer.length());
}

uint16_t messageServerType(const PackableMessage& message) { return message.serverType(); }

uint16_t messageUri(const PackableMessage& message) { return message.uri(); }

}  // namespace commons
}  // namespace qovix
