#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_LOGIN_REFUSAL_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_LOGIN_REFUSAL_H_

// What a media-relay server's login refusal means to the link manager. Both
// relay clients handle codes 2 (token expired) and 3/4 (busy) themselves,
// since each acts on its own link; every other code maps here.

#include <cstdint>

namespace qovix {
namespace rtc {

// The link event of refusal `server_code` (invalid ticket, refused, banned,
// else plain refused), with the client's log line. Any thread.
int32_t kemLoginRefusalCode(uint32_t server_code, int32_t link_index);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_LOGIN_REFUSAL_H_
