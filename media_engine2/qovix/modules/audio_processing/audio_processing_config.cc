#include "media_engine2/qovix/modules/audio_processing/audio_processing_config.h"

#include <cstring>
#include <sstream>

namespace webrtc {

size_t ChannelsFromLayout(ChannelLayout layout) {
  switch (layout) {
    case kMono:
    case kMonoAndKeyboard:
      return 1;
    case kStereo:
    case kStereoAndKeyboard:
      return 2;
  }
  return 0;
}

bool LayoutHasKeyboard(ChannelLayout layout) {
  return layout == kMonoAndKeyboard || layout == kStereoAndKeyboard;
}

std::string ApmConfig::GainController2::ToString() const {
  std::ostringstream text;
  text << "{enabled: " << (enabled ? "true" : "false") << ", fixed_gain_dB: " << fixed_gain_db
       << "}";
  return text.str();
}

RuntimeSetting RuntimeSetting::CreateFloat(Type type, float value) {
  RuntimeSetting setting;
  setting.type = type;
  std::memcpy(&setting.value, &value, sizeof(value));
  return setting;
}

RuntimeSetting RuntimeSetting::CreateInt(Type type, int32_t value) {
  RuntimeSetting setting;
  setting.type = type;
  setting.value = static_cast<uint32_t>(value);
  return setting;
}

RuntimeSetting RuntimeSetting::CreateBool(Type type, bool value) {
  RuntimeSetting setting;
  setting.type = type;
  setting.value = value ? 1 : 0;
  return setting;
}

RuntimeSetting::Queue RuntimeSetting::QueueOf(int32_t type) {
  switch (type) {
    case kCapturePreGain:
    case kCaptureCompressionGain:
    case kCaptureFixedPostGain:
    case kEchoCancellerAuxFlag:
      return Queue::kCapture;
    case kPlayoutVolumeChange:
      return Queue::kBoth;
    case kCustomRenderProcessing:
    case kPlayoutAudioDeviceChange:
      return Queue::kRender;
    default:
      return Queue::kNone;
  }
}

float RuntimeSetting::float_value() const {
  float result;
  std::memcpy(&result, &value, sizeof(result));
  return result;
}

}  // namespace webrtc
