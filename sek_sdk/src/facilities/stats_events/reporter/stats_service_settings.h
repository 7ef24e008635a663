#ifndef SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_SERVICE_SETTINGS_H_
#define SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_SERVICE_SETTINGS_H_

// The application's switches of the statistics-service reporter, apart
// from the reporter so that the engine sets them without its types.
//
//   StatsServiceSettings settings;
//   settings.enabled = true;
//   settings.secret = secret;   // at least kMinSecretSize bytes
//   setStatsServiceSettings(settings);

#include <cstddef>
#include <string>

namespace qovix {
namespace rtc {

// All off by default.
struct StatsServiceSettings {
  bool enabled = false;
  // At least kMinSecretSize bytes, or the reporter stays closed.
  std::string secret;
  bool allowAudioDumps = false;
  static constexpr size_t kMinSecretSize = 16;
};

// Process-wide; read by each reporter's start. Any thread.
void setStatsServiceSettings(const StatsServiceSettings& settings);
StatsServiceSettings statsServiceSettings();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_STATS_EVENTS_REPORTER_STATS_SERVICE_SETTINGS_H_
