#include "sek_sdk/src/engine_adapter/base/audio_session_configuration.h"

namespace qovix {
namespace rtc {

bool mergeAudioSessionConfiguration(AudioSessionConfiguration* destination,
                                    const AudioSessionConfiguration& source) {
#define QOVIX_MERGE_SESSION_FIELD(type, name) mergeOptionalField(destination->name, source.name);
  QOVIX_AUDIO_SESSION_CONFIGURATION_FIELDS(QOVIX_MERGE_SESSION_FIELD)
#undef QOVIX_MERGE_SESSION_FIELD
  return true;
}

AudioSessionConfiguration audioSessionConfigurationChanges(const AudioSessionConfiguration& before,
                                                           const AudioSessionConfiguration& now) {
  AudioSessionConfiguration out;
#define QOVIX_CHANGED_SESSION_FIELD(type, name) \
  changedOptionalField(out.name, before.name, now.name);
  QOVIX_AUDIO_SESSION_CONFIGURATION_FIELDS(QOVIX_CHANGED_SESSION_FIELD)
#undef QOVIX_CHANGED_SESSION_FIELD
  return out;
}

bool operator==(const AudioSessionConfiguration& a, const AudioSessionConfiguration& b) {
#define QOVIX_EQUAL_SESSION_FIELD(type, name) \
  if (a.name != b.name) return false;
  QOVIX_AUDIO_SESSION_CONFIGURATION_FIELDS(QOVIX_EQUAL_SESSION_FIELD)
#undef QOVIX_EQUAL_SESSION_FIELD
  return true;
}

bool isEmpty(const AudioSessionConfiguration& configuration) {
  return configuration == AudioSessionConfiguration();
}

}  // namespace rtc
}  // namespace qovix
