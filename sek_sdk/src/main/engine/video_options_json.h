#ifndef SEK_SDK_SRC_MAIN_ENGINE_VIDEO_OPTIONS_JSON_H_
#define SEK_SDK_SRC_MAIN_ENGINE_VIDEO_OPTIONS_JSON_H_

// The video options as JSON text: one object, one member per option, named
// by its field. Integers are JSON numbers (8-bit options keep the low 8
// bits, unsigned options take 0 to 4294967295 or a negative 32-bit value
// wrapped, 64-bit options a signed 64-bit value); booleans are true or
// false, except "background_detection_on", which is a number (non-zero is
// true) in both directions; texts are strings.
//
//   VideoOptions options;
//   readVideoOptionsJson("{\"frame_width\": 640}", &options);  // only frame_width
//   std::string text = writeVideoOptionsJson(options);
//   // "{\n\t\"frame_width\": 640\n}"

#include <string>

#include "sek_sdk/src/engine_adapter/base/video_options.h"

namespace qovix {
namespace rtc {

// Sets in *options every option the text names with a value of its kind;
// other kinds, unknown members and nested values are ignored, and a text
// that is not a JSON object sets nothing. Answers the number of options set.
int readVideoOptionsJson(const char* text, VideoOptions* options);

// Every present option, in field order, one per line after a tab; texts are
// escaped, so the result is always valid JSON.
std::string writeVideoOptionsJson(const VideoOptions& options);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_VIDEO_OPTIONS_JSON_H_
