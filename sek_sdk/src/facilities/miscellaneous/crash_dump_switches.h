#ifndef SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CRASH_DUMP_SWITCHES_H_
#define SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CRASH_DUMP_SWITCHES_H_

// Keeps the crash handler's dump switches in step with the remote
// configuration: "rtc.enable_xdump" and "rtc.enable_xdump_file" under the
// TDS plan "tag.dump_policy" (each on when exactly "true") are read at once
// and after every configuration change, so that a crash finds them in
// atomics and never has to ask a worker.

#include <cstdint>

namespace qovix {
namespace rtc {

class IConfigService;

// Major worker (the config service's observers run there).
class CrashDumpSwitchWatcher {
 public:
  explicit CrashDumpSwitchWatcher(IConfigService* service);
  ~CrashDumpSwitchWatcher();
  CrashDumpSwitchWatcher(const CrashDumpSwitchWatcher&) = delete;
  CrashDumpSwitchWatcher& operator=(const CrashDumpSwitchWatcher&) = delete;

  // Reads the switches now.
  void refresh();

 private:
  IConfigService* service_;
  uint64_t observer_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CRASH_DUMP_SWITCHES_H_
