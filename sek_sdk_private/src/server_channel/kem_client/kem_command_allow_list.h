#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_COMMAND_ALLOW_LIST_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_COMMAND_ALLOW_LIST_H_

// The parameters a media-relay server may set through a command (uri 29):
// tuning values of the call only. Keys that steer encryption, where the
// client connects (servers, access points, proxies), where it writes
// (paths, uploads), what it records or dumps, debug switches and the
// engine's "che." keys are not on the list, whatever the server sends.

#include <string>

namespace qovix {
namespace rtc {

// Any thread.
bool isServerCommandKeyAllowed(const std::string& key);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_COMMAND_ALLOW_LIST_H_
