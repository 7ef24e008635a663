#include "sek_sdk_private/src/call_engine/call_parameter_helper.h"

#include <utility>

namespace qovix {
namespace rtc {

using commons::JsonDocument;

int CallParameterHelper::apply(const char* key, JsonDocument value) {
  if (key == nullptr || *key == '\0') return base::kParameterWrongKind;
  if (engine_ == nullptr) return kParameterNoEngine;
  JsonDocument document;
  document.setObject();
  document.setMember(key, value);
  return engine_->setParameters(nullptr, document, /*keepUnmatched=*/false, /*quiet=*/true);
}

int CallParameterHelper::setBool(const char* key, bool value) {
  JsonDocument json;
  json.setBool(value);
  return apply(key, std::move(json));
}

int CallParameterHelper::setInt(const char* key, int32_t value) {
  JsonDocument json;
  json.setInt(value);
  return apply(key, std::move(json));
}

int CallParameterHelper::setUint(const char* key, uint32_t value) {
  JsonDocument json;
  json.setUint(value);
  return apply(key, std::move(json));
}

int CallParameterHelper::setNumber(const char* key, double value) {
  JsonDocument json;
  json.setDouble(value);
  return apply(key, std::move(json));
}

int CallParameterHelper::setString(const char* key, const char* value) {
  if (value == nullptr) return base::kParameterWrongKind;
  JsonDocument json;
  json.setString(value);
  return apply(key, std::move(json));
}

int CallParameterHelper::setJson(const char* key, const JsonDocument& value) {
  if (!value.isValid()) return base::kParameterWrongKind;
  return apply(key, JsonDocument(value));
}

int CallParameterHelper::setParameters(const char* text) {
  if (engine_ == nullptr) return kParameterNoEngine;
  return engine_->routeSet(text);
}

int CallParameterHelper::getParameters(const char* text, JsonDocument& output) {
  if (engine_ == nullptr) return kParameterNoEngine;
  return engine_->routeGet(text, output);
}

}  // namespace rtc
}  // namespace qovix
