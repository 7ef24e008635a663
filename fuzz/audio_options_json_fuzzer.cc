// Arbitrary text read as the JSON audio-options parameter; whatever is taken
// renders to JSON that reads back to the same JSON-out fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sek_sdk/src/engine_adapter/base/audio_options.h"
#include "sek_sdk/src/utils/json/json_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qovix::commons::JsonDocument document;
  if (!document.parse(reinterpret_cast<const char*>(data), size)) return 0;
  qovix::rtc::AudioOptions options;
  if (!qovix::rtc::ParseAudioStateJson(document, &options)) return 0;
  const std::string text = qovix::rtc::renderAudioOptionsJson(options);
  qovix::rtc::AudioOptions back;
  qovix::rtc::ParseAudioStateJson(qovix::commons::JsonDocument(text), &back);
  if (back.audio_scenario != options.audio_scenario ||
      back.apm_delay_offset_ms != options.apm_delay_offset_ms ||
      back.adm_force_use_bluetooth_a2dp != options.adm_force_use_bluetooth_a2dp ||
      back.apm_enable_ns != options.apm_enable_ns) {
    abort();
  }
  return 0;
}
