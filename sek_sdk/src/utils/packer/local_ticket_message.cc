#include "sek_sdk/src/utils/packer/local_ticket_message.h"

#include "sek_sdk/src/utils/system/base64.h"

namespace qovix {
namespace commons {

void LocalTicketMessage::marshalBody(Packer& out) const {
  out.putUint32(value).putUint32(reserved[0]).putUint32(reserved[1]).putUint32(reserved[2]);
  out.putString(channel);
}

void LocalTicketMessage::unmarshalBody(Unpacker& in) {
  value = in.getUint32();
  for (uint32_t& r : reserved) r = in.getUint32();
  channel = in.getString();
}

std::string makeLocalTicket(uint32_t value, const std::string& channel) {
  Packer message;
  if (LocalTicketMessage(value, channel).pack(message) != 0) return std::string();
  std::string inner(reinterpret_cast<const char*>(message.data()) + 2, message.length() - 2u);

  Packer record;
  record.putStringPair(inner, std::string());
  if (record.finish() != 0) return std::string();
  return base64Encode(record.data() + 2, record.length() - 2u);
}

}  // namespace commons
}  // namespace qovix
