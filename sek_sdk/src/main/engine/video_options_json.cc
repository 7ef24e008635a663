#include "sek_sdk/src/main/engine/video_options_json.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <limits>

namespace qovix {
namespace rtc {

namespace {

// A JSON number as a 32-bit integer: truncated toward zero, saturated.
int32_t toInt32(double value) {
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// Each option kind reads its own JSON form; false leaves the option alone.
bool readValue(const cJSON* item, const char* key, int32_t* value) {
  (void)key;
  if (!cJSON_IsNumber(item)) return false;
  *value = toInt32(item->valuedouble);
  return true;
}

bool readValue(const cJSON* item, const char* key, uint8_t* value) {
  (void)key;
  if (!cJSON_IsNumber(item)) return false;
  *value = static_cast<uint8_t>(static_cast<uint32_t>(toInt32(item->valuedouble)) & 0xFF);
  return true;
}

bool readValue(const cJSON* item, const char* key, uint32_t* value) {
  (void)key;
  if (!cJSON_IsNumber(item)) return false;
  const double number = item->valuedouble;
  if (number < 0) {
    *value = static_cast<uint32_t>(toInt32(number));
  } else if (number >= 4294967295.0) {
    *value = std::numeric_limits<uint32_t>::max();
  } else {
    *value = static_cast<uint32_t>(number);
  }
  return true;
}

// Stored as the signed value's bits, so -1 reads back as it was written.
bool readValue(const cJSON* item, const char* key, uint64_t* value) {
  (void)key;
  if (!cJSON_IsNumber(item)) return false;
  const double number = item->valuedouble;
  int64_t signed_value = 0;
  if (number >= 9223372036854775807.0) {
    signed_value = std::numeric_limits<int64_t>::max();
  } else if (number <= -9223372036854775808.0) {
    signed_value = std::numeric_limits<int64_t>::min();
  } else {
    signed_value = static_cast<int64_t>(number);
  }
  *value = static_cast<uint64_t>(signed_value);
  return true;
}

bool readValue(const cJSON* item, const char* key, bool* value) {
  if (std::strcmp(key, "background_detection_on") == 0) {
    if (!cJSON_IsNumber(item)) return false;
    *value = item->valuedouble != 0;
    return true;
  }
  if (!cJSON_IsBool(item)) return false;
  *value = cJSON_IsTrue(item);
  return true;
}

bool readValue(const cJSON* item, const char* key, std::string* value) {
  (void)key;
  if (!cJSON_IsString(item) || item->valuestring == nullptr) return false;
  *value = item->valuestring;
  return true;
}

template <typename T>
bool readOption(const cJSON* root, const char* key, std::optional<T>* option) {
  const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
  if (item == nullptr) return false;
  T value{};
  if (!readValue(item, key, &value)) return false;
  *option = value;
  return true;
}

std::string valueText(const char* key, int32_t value) {
  (void)key;
  return std::to_string(value);
}
std::string valueText(const char* key, uint8_t value) {
  (void)key;
  return std::to_string(static_cast<unsigned>(value));
}
std::string valueText(const char* key, uint32_t value) {
  (void)key;
  return std::to_string(value);
}
std::string valueText(const char* key, uint64_t value) {
  (void)key;
  return std::to_string(static_cast<int64_t>(value));
}
std::string valueText(const char* key, bool value) {
  if (std::strcmp(key, "background_detection_on") == 0) return value ? "1" : "0";
  return value ? "true" : "false";
}
// cJSON quotes and escapes the text.
std::string valueText(const char* key, const std::string& value) {
  (void)key;
  cJSON* item = cJSON_CreateString(value.c_str());
  if (item == nullptr) return "\"\"";
  char* printed = cJSON_PrintUnformatted(item);
  std::string text = printed != nullptr ? printed : "\"\"";
  cJSON_free(printed);
  cJSON_Delete(item);
  return text;
}

template <typename T>
void writeOption(const char* key, const std::optional<T>& option, std::string* lines) {
  if (!option) return;
  lines->append("\t\"").append(key).append("\": ").append(valueText(key, *option)).append(",\n");
}

}  // namespace

int readVideoOptionsJson(const char* text, VideoOptions* options) {
  if (text == nullptr || options == nullptr) return 0;
  cJSON* root = cJSON_Parse(text);
  if (root == nullptr) return 0;
  int count = 0;
  if (cJSON_IsObject(root)) {
#define QOVIX_READ_VIDEO_OPTION(type, name) \
  if (readOption(root, #name, &options->name)) ++count;
    QOVIX_VIDEO_OPTIONS_FIELDS(QOVIX_READ_VIDEO_OPTION)
#undef QOVIX_READ_VIDEO_OPTION
  }
  cJSON_Delete(root);
  return count;
}

std::string writeVideoOptionsJson(const VideoOptions& options) {
  std::string lines;
#define QOVIX_WRITE_VIDEO_OPTION(type, name) writeOption(#name, options.name, &lines);
  QOVIX_VIDEO_OPTIONS_FIELDS(QOVIX_WRITE_VIDEO_OPTION)
#undef QOVIX_WRITE_VIDEO_OPTION
  // The last line loses its comma.
  if (!lines.empty()) lines.replace(lines.size() - 2, 2, "\n");
  return "{\n" + lines + "}";
}

}  // namespace rtc
}  // namespace qovix
