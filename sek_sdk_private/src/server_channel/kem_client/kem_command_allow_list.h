#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_COMMAND_ALLOW_LIST_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_COMMAND_ALLOW_LIST_H_

// The parameters a media-relay server may set through a command (uri 29):
// tuning values of the call only. Keys that steer encryption, where the
// client connects (servers, access points, proxies), where it writes
// (paths, uploads), what it records or dumps, debug switches and the
// engine's "che." keys are not on the list, whatever the server sends.

#include <cstdint>
#include <string>

namespace qovix {
namespace rtc {

class IKemCall;

// Any thread.
bool isServerCommandKeyAllowed(const std::string& key);

// Applies the allowed keys of a command's JSON object through the call's
// parameter engine; logs the key names only (values may hold secrets).
// Used by both media-relay clients, on the call's worker.
void applyServerCommand(IKemCall& context, int32_t link_index, const std::string& payload);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_COMMAND_ALLOW_LIST_H_
