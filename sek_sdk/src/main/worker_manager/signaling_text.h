#ifndef SEK_SDK_SRC_MAIN_WORKER_MANAGER_SIGNALING_TEXT_H_
#define SEK_SDK_SRC_MAIN_WORKER_MANAGER_SIGNALING_TEXT_H_

// How signalling texts appear in the log: their command, request id and
// size, never their content (they carry tokens and stream keys).
//
//   log(kLogDebug, "[sigc] send %s", describeSignalingText(text).c_str());
//   // "command: request, id: 3, size: 412"

#include <cstddef>
#include <string>

namespace qovix {
namespace worker_manager {

// Texts above this size are not parsed for their description.
constexpr size_t kMaxDescribedText = 64 * 1024;

std::string describeSignalingText(const std::string& text);

}  // namespace worker_manager
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_WORKER_MANAGER_SIGNALING_TEXT_H_
