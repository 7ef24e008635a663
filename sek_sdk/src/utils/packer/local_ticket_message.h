#ifndef SEK_SDK_SRC_UTILS_PACKER_LOCAL_TICKET_MESSAGE_H_
#define SEK_SDK_SRC_UTILS_PACKER_LOCAL_TICKET_MESSAGE_H_

// The ticket the client makes itself for a media-relay server that did not
// come from a gateway or access-point answer (addresses the application
// configured or overrode). The relay checks it like a gateway-issued one.

#include <cstdint>
#include <string>
#include <utility>

#include "sek_sdk/src/utils/packer/packable_message.h"

namespace qovix {
namespace commons {

// Server type 1, uri 7: {u32 value, u32 0, u32 0, u32 0, text channel}.
// Never sent on its own; only its bytes travel inside a ticket.
class LocalTicketMessage : public PackableMessage {
 public:
  static constexpr uint16_t kServerType = 1;
  static constexpr uint16_t kUri = 7;

  LocalTicketMessage() : PackableMessage(kServerType, kUri) {}
  LocalTicketMessage(uint32_t value, std::string channel)
      : PackableMessage(kServerType, kUri), value(value), channel(std::move(channel)) {}

  uint32_t value = 0;  // the access point's call value or the gateway number
  uint32_t reserved[3] = {0, 0, 0};
  std::string channel;

 protected:
  void marshalBody(Packer& out) const override;
  void unmarshalBody(Unpacker& in) override;
};

// The ticket text: the message without its length field (22 + n bytes) is
// packed as the record {text, empty text}, that record is taken without its
// own length field (26 + n bytes) and base64-encoded with "\r\n" breaks.
// Empty when the channel is too long to pack.
std::string makeLocalTicket(uint32_t value, const std::string& channel);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_PACKER_LOCAL_TICKET_MESSAGE_H_
