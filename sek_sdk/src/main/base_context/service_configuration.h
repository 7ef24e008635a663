#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_SERVICE_CONFIGURATION_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_SERVICE_CONFIGURATION_H_

// What the application tells the service when it initialises it.

#include <cstdint>

namespace qovix {
namespace base {

struct QovixServiceConfiguration {
  // Audio processing in the media engine; audio tracks need it.
  bool enableAudioProcessor = true;
  // The audio device in the media engine; recording-device tracks need it.
  bool enableAudioDevice = true;
  bool enableVideo = false;
  // The Android application context (a JNI object); null takes the running
  // application's.
  void* context = nullptr;
  // The application id; null counts as "".
  const char* appId = nullptr;
  // The media engine's audio scenario.
  int audioScenario = 0;
  int reserved = 0;  // passed on unread
  // The service accepts user accounts (string user ids).
  bool useStringUid = false;
};

struct BitrateConstraints {
  int min_bitrate_bps = 0;
  int start_bitrate_bps = 300000;
  int max_bitrate_bps = 22800000;
};

// The configuration with the settings initialize() fills in.
struct QovixServiceConfigEx : QovixServiceConfiguration {
  QovixServiceConfigEx() = default;
  // The given fields with the defaults of the others.
  explicit QovixServiceConfigEx(const QovixServiceConfiguration& config)
      : QovixServiceConfiguration(config) {}

  // Handed to the media engine, whose engine type then decides connection
  // audio.
  int engineType = 0;
  int reservedEx[4] = {0, 0, 0, 0};  // passed on unread
  BitrateConstraints bitrateConstraints;
  // Area bits (1 CN, 2 US, 4 EU, 8 AS); all bits set is the global area.
  uint32_t areaCode = 0xFFFFFFFFu;
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_SERVICE_CONFIGURATION_H_
