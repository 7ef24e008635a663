#include "sek_sdk/src/main/config/parameter_helper.h"

#include <cjson/cJSON.h>

#include <cmath>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/object/released_ptr.h"

namespace qovix {
namespace base {
namespace {

using commons::JsonDocument;

bool missing(const char* text) { return text == nullptr || *text == '\0'; }

// The whole text as one JSON value; trailing text fails.
bool parseWhole(const char* text, JsonDocument& out) {
  cJSON* root = cJSON_ParseWithOpts(text, nullptr, /*require_null_terminated=*/1);
  if (root == nullptr) return false;
  out.reset(root);
  return true;
}

// Replaces what `out` holds with a new text.
void store(ParameterString*& out, std::string text) {
  // The text the caller held before goes once the new one is in place.
  commons::ReleasedPtr<ParameterString> previous(out);
  out = new ParameterString(std::move(text));
}

}  // namespace

int ParameterHelper::apply(const char* key, const JsonDocument& value) {
  JsonDocument document;
  document.setObject();
  document.setMember(key, value);
  std::string text = document.toString();
  if (target_ == nullptr) return kParameterHelperNoTarget;
  return target_->setParameters(text.c_str());
}

int ParameterHelper::setBool(const char* key, bool value) {
  if (missing(key)) return kParameterWrongKind;
  JsonDocument json;
  json.setBool(value);
  return apply(key, json);
}

int ParameterHelper::setInt(const char* key, int value) {
  if (missing(key)) return kParameterWrongKind;
  JsonDocument json;
  json.setInt(value);
  return apply(key, json);
}

int ParameterHelper::setUInt(const char* key, unsigned value) {
  if (missing(key)) return kParameterWrongKind;
  JsonDocument json;
  json.setUint(value);
  return apply(key, json);
}

int ParameterHelper::setNumber(const char* key, double value) {
  if (missing(key)) return kParameterWrongKind;
  JsonDocument json;
  json.setDouble(value);
  return apply(key, json);
}

int ParameterHelper::setString(const char* key, const char* value) {
  if (missing(key) || value == nullptr) return kParameterWrongKind;
  JsonDocument json;
  json.setString(value);
  return apply(key, json);
}

int ParameterHelper::setObject(const char* key, const char* value) {
  // The value is parsed on its own and set as a member: a key with quotes or
  // backslashes stays one key, and text after the value cannot add members.
  if (missing(key) || value == nullptr) return kParameterWrongKind;
  JsonDocument json;
  if (!parseWhole(value, json)) return kParameterWrongKind;
  return apply(key, json);
}

int ParameterHelper::setArray(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return kParameterWrongKind;
  JsonDocument json;
  if (!parseWhole(value, json) || !json.isArray()) return kParameterWrongKind;
  return apply(key, json);
}

int ParameterHelper::setParameters(const char* text) {
  if (missing(text)) return kParameterWrongKind;
  if (target_ == nullptr) return kParameterHelperNoTarget;
  return target_->setParameters(text);
}

int ParameterHelper::getParameter(const char* key, const char* args, JsonDocument& result) {
  if (target_ == nullptr) return kParameterHelperNoTarget;
  if (missing(key)) return kParameterWrongKind;
  std::string asked = key;
  if (!missing(args)) asked.append(":").append(args);
  JsonDocument keys;
  keys.setArray();
  keys.append(asked.c_str());
  std::string text = keys.toString();
  JsonDocument answer;
  int r = target_->getParameters(text.c_str(), answer);
  if (r != 0) return r;
  cJSON* member = answer.getItem(key);
  if (member == nullptr) return kParameterHelperNoTarget;
  result.reset(cJSON_Duplicate(member, /*recurse=*/1));
  return 0;
}

int ParameterHelper::getBool(const char* key, bool& value) {
  JsonDocument answer;
  int r = getParameter(key, nullptr, answer);
  if (r != 0) return r;
  if (!answer.isBool()) return kParameterWrongKind;
  value = answer.asBool(value);
  return 0;
}

int ParameterHelper::getInt(const char* key, int& value) {
  JsonDocument answer;
  int r = getParameter(key, nullptr, answer);
  if (r != 0) return r;
  if (!answer.isNumber()) return kParameterWrongKind;
  value = answer.asInt(value);
  return 0;
}

int ParameterHelper::getUInt(const char* key, unsigned& value) {
  JsonDocument answer;
  int r = getParameter(key, nullptr, answer);
  if (r != 0) return r;
  if (!answer.isNumber()) return kParameterWrongKind;
  double number = answer.asDouble(0);
  // Through 64 bits and cut to 32, as callers reading negative numbers expect;
  // values no 64-bit integer holds read as 0.
  int64_t wide =
      std::isfinite(number) && std::fabs(number) < 9.2e18 ? static_cast<int64_t>(number) : 0;
  value = static_cast<unsigned>(static_cast<uint64_t>(wide));
  return 0;
}

int ParameterHelper::getNumber(const char* key, double& value) {
  JsonDocument answer;
  int r = getParameter(key, nullptr, answer);
  if (r != 0) return r;
  if (!answer.isNumber()) return kParameterWrongKind;
  value = answer.asDouble(value);
  return 0;
}

int ParameterHelper::getString(const char* key, ParameterString*& value) {
  JsonDocument answer;
  int r = getParameter(key, nullptr, answer);
  if (r != 0) return r;
  if (!answer.isString()) return kParameterWrongKind;
  store(value, answer.asString(""));
  return 0;
}

int ParameterHelper::getObject(const char* key, ParameterString*& value) {
  JsonDocument answer;
  int r = getParameter(key, nullptr, answer);
  if (r != 0) return r;
  if (!answer.isObject()) return kParameterWrongKind;
  store(value, answer.toString());
  return 0;
}

int ParameterHelper::getArray(const char* key, const char* args, ParameterString*& value) {
  JsonDocument answer;
  int r = getParameter(key, args, answer);
  if (r != 0) return r;
  if (!answer.isArray()) return kParameterWrongKind;
  store(value, answer.toString());
  return 0;
}

int ParameterHelper::convertPath(const char* path, ParameterString*& value) {
  if (missing(path)) return kParameterWrongKind;
  std::string text = path;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  store(value, std::move(text));
  return 0;
}

}  // namespace base
}  // namespace qovix
