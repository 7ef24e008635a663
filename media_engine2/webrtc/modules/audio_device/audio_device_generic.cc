#include "media_engine2/webrtc/modules/audio_device/audio_device_generic.h"

#include "media_engine2/webrtc/rtc_base/logging.h"

namespace webrtc {

namespace {
int32_t NotSupported(const char* operation) {
  RTC_LOG(LS_ERROR) << operation << ": "
                    << "Not supported on this platform";
  return -1;
}
}  // namespace

bool AudioDeviceGeneric::BuiltInAECIsAvailable() const {
  NotSupported("BuiltInAECIsAvailable");
  return false;
}
bool AudioDeviceGeneric::BuiltInAGCIsAvailable() const {
  NotSupported("BuiltInAGCIsAvailable");
  return false;
}
bool AudioDeviceGeneric::BuiltInNSIsAvailable() const {
  NotSupported("BuiltInNSIsAvailable");
  return false;
}
int32_t AudioDeviceGeneric::EnableBuiltInAEC(bool) { return NotSupported("EnableBuiltInAEC"); }
int32_t AudioDeviceGeneric::EnableBuiltInAGC(bool) { return NotSupported("EnableBuiltInAGC"); }
int32_t AudioDeviceGeneric::EnableBuiltInNS(bool) { return NotSupported("EnableBuiltInNS"); }
int32_t AudioDeviceGeneric::EnableAudioChatMode(bool) {
  return NotSupported("EnableAudioChatMode");
}
bool AudioDeviceGeneric::AudioChatModeIsEnabled() const {
  NotSupported("AudioChatModeIsEnabled");
  return false;
}
int32_t AudioDeviceGeneric::SetRecordParameters(const AudioDeviceParameters&) {
  return NotSupported("SetRecordParameters");
}
int32_t AudioDeviceGeneric::SetPlayoutParameters(const AudioDeviceParameters&) {
  return NotSupported("SetPlayoutParameters");
}
int32_t AudioDeviceGeneric::EnableEarMonitor(bool) { return NotSupported("EnableEarMonitor"); }
int32_t AudioDeviceGeneric::SetEarMonitorVolume(float) {
  return NotSupported("SetEarMonitorVolume");
}
int32_t AudioDeviceGeneric::GetEarMonitorVolume(float&) {
  return NotSupported("GetEarMonitorVolume");
}
int32_t AudioDeviceGeneric::SetMaxBufferRecordFramesInEarMonitor(int32_t) {
  return NotSupported("SetMaxBufferRecordFramesInEarMonitor");
}
int32_t AudioDeviceGeneric::GetPlayoutAudioParameters(AudioParameters&) const {
  return NotSupported("GetPlayoutAudioParameters");
}
int32_t AudioDeviceGeneric::GetRecordAudioParameters(AudioParameters&) const {
  return NotSupported("GetRecordAudioParameters");
}
FineAudioBufferStats AudioDeviceGeneric::GetFineAudioBufferStats() const {
  return FineAudioBufferStats();
}

}  // namespace webrtc
