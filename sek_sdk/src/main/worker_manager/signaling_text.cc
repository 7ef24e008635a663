#include "sek_sdk/src/main/worker_manager/signaling_text.h"

#include <cstdio>

#include "sek_sdk/src/utils/json/json_document.h"

namespace qovix {
namespace worker_manager {

std::string describeSignalingText(const std::string& text) {
  std::string command = "none";
  uint32_t id = 0;
  if (text.size() <= kMaxDescribedText) {
    commons::JsonDocument doc;
    if (doc.parse(text) && doc.isObject()) {
      const std::string found = doc.getString("command", "");
      // The command is the worker's text too: keep it short and printable.
      if (!found.empty() && found.size() <= 32) {
        command.clear();
        for (char c : found) command += (c >= 0x20 && c < 0x7F) ? c : '?';
      }
      id = doc.getUint("requestId", doc.getUint("seq", 0));
    }
  }
  char out[128];
  std::snprintf(out, sizeof(out), "command: %s, id: %u, size: %zu", command.c_str(), id,
                text.size());
  return out;
}

}  // namespace worker_manager
}  // namespace qovix
