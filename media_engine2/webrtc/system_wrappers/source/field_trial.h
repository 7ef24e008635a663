#ifndef MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_FIELD_TRIAL_H_
#define MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_FIELD_TRIAL_H_

// Field trials: named switches of the media engine, looked up in one
// process-wide trial string. Nothing in the product sets the string, so every
// trial reads as absent and its code takes the default path.

#include <string>

namespace webrtc {

namespace field_trial {

// `trials` ("Name1/Value1/Name2/Value2/") must outlive every lookup; null
// switches the trials off again.
void InitFieldTrialsFromString(const char* trials);
std::string FindFullName(const std::string& name);
// True when the trial's value begins with "Enabled".
bool IsEnabled(const char* name);
// True when the trial's value begins with "Disabled"; an absent trial is not
// disabled.
bool IsDisabled(const char* name);

}  // namespace field_trial

std::string FindFieldTrial(const std::string& name);

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_WEBRTC_SYSTEM_WRAPPERS_SOURCE_FIELD_TRIAL_H_
