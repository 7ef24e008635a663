#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_DEBUG_COMMAND_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_DEBUG_COMMAND_H_

// A debug command handed to the diagnostics uploader through the call
// context's debug-command signal ("collect.dump" and the like).

#include <map>
#include <string>

namespace qovix {
namespace rtc {

struct DebugCommand {
  std::string command;
  std::string commandId;
  std::string extra;
  bool flag = false;
  std::map<std::string, std::string> parameters;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_DEBUG_COMMAND_H_
