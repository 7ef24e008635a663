#include "media_engine2/webrtc/system_wrappers/source/field_trial.h"

#include <atomic>

namespace webrtc {

namespace field_trial {

namespace {
std::atomic<const char*> g_trials_init_string{nullptr};
}  // namespace

void InitFieldTrialsFromString(const char* trials) { g_trials_init_string.store(trials); }

std::string FindFullName(const std::string& name) {
  const char* trials = g_trials_init_string.load();
  if (trials == nullptr || trials[0] == '\0') return std::string();
  const std::string text(trials);
  size_t pos = 0;
  while (true) {
    const size_t first = text.find('/', pos);
    if (first == std::string::npos || first == pos) break;  // no name
    const size_t second = text.find('/', first + 1);
    if (second == std::string::npos || second == first + 1) break;  // no value
    if (text.compare(pos, first - pos, name) == 0 && first - pos == name.size()) {
      return text.substr(first + 1, second - first - 1);
    }
    pos = second + 1;
  }
  return std::string();
}

bool IsEnabled(const char* name) { return FindFieldTrial(name).rfind("Enabled", 0) == 0; }

bool IsDisabled(const char* name) { return FindFieldTrial(name).rfind("Disabled", 0) == 0; }

}  // namespace field_trial

std::string FindFieldTrial(const std::string& name) { return field_trial::FindFullName(name); }

}  // namespace webrtc
