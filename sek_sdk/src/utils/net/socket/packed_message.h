#ifndef SEK_SDK_SRC_UTILS_NET_SOCKET_PACKED_MESSAGE_H_
#define SEK_SDK_SRC_UTILS_NET_SOCKET_PACKED_MESSAGE_H_

#include <cstdint>
#include <vector>

namespace qovix {
namespace commons {

class PackableMessage;

// Packs a message of the binary server protocol (u16 length, server type,
// uri, body) into `out`, which is resized to the packed length.
void packMessage(const PackableMessage& message, std::vector<uint8_t>* out);
// The message's server type and uri, for log lines.
uint16_t messageServerType(const PackableMessage& message);
uint16_t messageUri(const PackableMessage& message);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_SOCKET_PACKED_MESSAGE_H_
