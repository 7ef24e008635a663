#include "sek_sdk_private/src/call_types/call_parameter_items.h"

#include <cjson/cJSON.h>

namespace qovix {
namespace rtc {
namespace {

using commons::JsonDocument;

constexpr int kOk = base::kParameterOk;
constexpr int kWrongKind = base::kParameterWrongKind;

// A JSON number as a 64-bit integer (truncated toward zero); false for a
// value that is not a number, not finite or outside the 64-bit range.
bool readInt64(const JsonDocument& json, int64_t& out) {
  if (!json.isNumber()) return false;
  double number = json.asDouble(0);
  if (!base::fitsInt64(number)) return false;
  out = static_cast<int64_t>(number);
  return true;
}

// The low 32 bits of the number's 64-bit integer value.
bool readLow32(const JsonDocument& json, uint32_t& out) {
  int64_t number = 0;
  if (!readInt64(json, number)) return false;
  out = static_cast<uint32_t>(static_cast<uint64_t>(number));
  return true;
}

bool readPort(const JsonDocument& json, uint16_t& out) {
  int64_t number = 0;
  if (!readInt64(json, number) || number < 0 || number > 65535) return false;
  out = static_cast<uint16_t>(number);
  return true;
}

bool readInt32(const JsonDocument& json, int32_t& out) {
  return base::parameterFromJson<int32_t>(json, out);
}

bool readBool(const JsonDocument& json, bool& out) {
  if (!json.isBool()) return false;
  out = json.asBool(false);
  return true;
}

bool readString(const JsonDocument& json, std::string& out) {
  if (!json.isString()) return false;
  const char* text = json.asString("");
  out = text != nullptr ? text : "";
  return true;
}

// The elements of a fixed-shape array, or false when `json` is not an array
// of exactly `count` elements.
bool elementsOf(const JsonDocument& json, int count, std::vector<JsonDocument>& elements) {
  if (!json.isArray() || json.arraySize() != count) return false;
  for (JsonDocument element = json.firstChild(); element.isValid(); element = element.next())
    elements.push_back(element);
  return static_cast<int>(elements.size()) == count;
}

// An array built by `fill`, which appends cJSON items to the given array.
template <typename Fill>
void writeArray(JsonDocument& out, Fill fill) {
  cJSON* array = cJSON_CreateArray();
  if (array != nullptr) fill(array);
  out.reset(array);
}

void addNumber(cJSON* array, double number) {
  cJSON_AddItemToArray(array, cJSON_CreateNumber(number));
}
void addBool(cJSON* array, bool value) { cJSON_AddItemToArray(array, cJSON_CreateBool(value)); }
void addString(cJSON* array, const std::string& text) {
  cJSON_AddItemToArray(array, cJSON_CreateString(text.c_str()));
}

// Refills `out` with the elements that `read` accepts, in order.
template <typename T, typename Read>
int readList(const JsonDocument& json, std::vector<T>& out, Read read) {
  if (!json.isArray()) return kWrongKind;
  out.clear();
  for (JsonDocument element = json.firstChild(); element.isValid(); element = element.next()) {
    T value{};
    if (read(element, value)) out.push_back(std::move(value));
  }
  return kOk;
}

}  // namespace

bool operator==(const PeerBool& a, const PeerBool& b) {
  return a.uid == b.uid && a.value == b.value;
}
bool operator==(const PeerInt& a, const PeerInt& b) { return a.uid == b.uid && a.value == b.value; }
bool operator==(const IntBool& a, const IntBool& b) {
  return a.number == b.number && a.flag == b.flag;
}
bool operator==(const IntPair& a, const IntPair& b) {
  return a.first == b.first && a.second == b.second;
}
bool operator==(const ProxyServer& a, const ProxyServer& b) {
  return a.type == b.type && a.address == b.address && a.port == b.port;
}
bool operator==(const UploadServer& a, const UploadServer& b) {
  return a.first == b.first && a.second == b.second && a.port == b.port;
}

int readParameterValue(const JsonDocument& json, bool& out) {
  return readBool(json, out) ? kOk : kWrongKind;
}
int readParameterValue(const JsonDocument& json, int32_t& out) {
  return readInt32(json, out) ? kOk : kWrongKind;
}
int readParameterValue(const JsonDocument& json, uint32_t& out) {
  return base::parameterFromJson<uint32_t>(json, out) ? kOk : kWrongKind;
}
int readParameterValue(const JsonDocument& json, std::string& out) {
  return readString(json, out) ? kOk : kWrongKind;
}
int readParameterValue(const JsonDocument& json, JsonDocument& out) {
  return base::parameterFromJson<JsonDocument>(json, out) ? kOk : kWrongKind;
}
int readParameterValue(const JsonDocument& json, uint16_t& out) {
  return readPort(json, out) ? kOk : kWrongKind;
}

int readParameterValue(const JsonDocument& json, PeerBool& out) {
  std::vector<JsonDocument> e;
  if (!elementsOf(json, 2, e)) return kWrongKind;
  return readLow32(e[0], out.uid) && readBool(e[1], out.value) ? kOk : kWrongKind;
}
int readParameterValue(const JsonDocument& json, PeerInt& out) {
  std::vector<JsonDocument> e;
  if (!elementsOf(json, 2, e)) return kWrongKind;
  return readLow32(e[0], out.uid) && readInt32(e[1], out.value) ? kOk : kWrongKind;
}
int readParameterValue(const JsonDocument& json, IntBool& out) {
  std::vector<JsonDocument> e;
  if (!elementsOf(json, 2, e)) return kWrongKind;
  return readInt32(e[0], out.number) && readBool(e[1], out.flag) ? kOk : kWrongKind;
}
int readParameterValue(const JsonDocument& json, IntPair& out) {
  std::vector<JsonDocument> e;
  if (!elementsOf(json, 2, e)) return kWrongKind;
  return readInt32(e[0], out.first) && readInt32(e[1], out.second) ? kOk : kWrongKind;
}
int readParameterValue(const JsonDocument& json, ProxyServer& out) {
  std::vector<JsonDocument> e;
  if (!elementsOf(json, 3, e)) return kWrongKind;
  return readInt32(e[0], out.type) && readString(e[1], out.address) && readInt32(e[2], out.port)
             ? kOk
             : kWrongKind;
}
int readParameterValue(const JsonDocument& json, UploadServer& out) {
  std::vector<JsonDocument> e;
  if (!elementsOf(json, 3, e)) return kWrongKind;
  return readString(e[0], out.first) && readString(e[1], out.second) && readPort(e[2], out.port)
             ? kOk
             : kWrongKind;
}
int readParameterValue(const JsonDocument& json, std::vector<std::string>& out) {
  return readList(json, out, readString);
}
int readParameterValue(const JsonDocument& json, std::vector<uint16_t>& out) {
  return readList(json, out, readPort);
}
int readParameterValue(const JsonDocument& json, std::vector<uint32_t>& out) {
  return readList(json, out, readLow32);
}

void writeParameterValue(uint16_t value, JsonDocument& out) { out.setUint(value); }
void writeParameterValue(const PeerBool& value, JsonDocument& out) {
  writeArray(out, [&](cJSON* a) {
    addNumber(a, value.uid);
    addBool(a, value.value);
  });
}
void writeParameterValue(const PeerInt& value, JsonDocument& out) {
  writeArray(out, [&](cJSON* a) {
    addNumber(a, value.uid);
    addNumber(a, value.value);
  });
}
void writeParameterValue(const IntBool& value, JsonDocument& out) {
  writeArray(out, [&](cJSON* a) {
    addNumber(a, value.number);
    addBool(a, value.flag);
  });
}
void writeParameterValue(const IntPair& value, JsonDocument& out) {
  writeArray(out, [&](cJSON* a) {
    addNumber(a, value.first);
    addNumber(a, value.second);
  });
}
void writeParameterValue(const ProxyServer& value, JsonDocument& out) {
  writeArray(out, [&](cJSON* a) {
    addNumber(a, value.type);
    addString(a, value.address);
    addNumber(a, value.port);
  });
}
void writeParameterValue(const UploadServer& value, JsonDocument& out) {
  writeArray(out, [&](cJSON* a) {
    addString(a, value.first);
    addString(a, value.second);
    addNumber(a, value.port);
  });
}
void writeParameterValue(const std::vector<std::string>& value, JsonDocument& out) {
  writeArray(out, [&](cJSON* a) {
    for (const std::string& text : value) addString(a, text);
  });
}
void writeParameterValue(const std::vector<uint16_t>& value, JsonDocument& out) {
  writeArray(out, [&](cJSON* a) {
    for (uint16_t port : value) addNumber(a, port);
  });
}
void writeParameterValue(const std::vector<uint32_t>& value, JsonDocument& out) {
  writeArray(out, [&](cJSON* a) {
    for (uint32_t number : value) addNumber(a, number);
  });
}

KeyedParameter::KeyedParameter(base::ParameterEngine* engine, const char* key)
    : engine_(engine), key_(key != nullptr ? key : "") {}

KeyedParameter::~KeyedParameter() {
  // Only our own entry: the key may belong to another handler.
  if (registered()) engine_->unregisterParameter(key_);
}

void KeyedParameter::registerKey() {
  if (engine_ != nullptr) engine_->registerParameter(key_, this);
}

bool KeyedParameter::registered() const {
  return engine_ != nullptr && engine_->findParameter(key_.c_str()) == this;
}

void KeyedParameter::release() { delete this; }
bool KeyedParameter::getValue(base::ParameterValue&) { return false; }
bool KeyedParameter::setValue(const base::ParameterValue&, bool) { return false; }
bool KeyedParameter::getCommittedValue(base::ParameterValue&) { return false; }
bool KeyedParameter::setCommittedValue(const base::ParameterValue&) { return false; }
bool KeyedParameter::setObserver(base::IParameterObserver*, bool) { return false; }
bool KeyedParameter::clearObserver() { return false; }
bool KeyedParameter::setChecker(base::IParameterObserver*, bool) { return false; }
bool KeyedParameter::clearChecker() { return false; }
bool KeyedParameter::commit() { return false; }
int KeyedParameter::onGetJson(const char*, const char*, JsonDocument&) {
  return base::kParameterNotTaken;
}
void KeyedParameter::clearCallback() {}

bool PortParameter::setValue(const base::ParameterValue& value, bool /*silent*/) {
  double number = 0;
  switch (value.type) {
    case base::kParameterInt:
      number = value.intValue;
      break;
    case base::kParameterUint:
      number = value.uintValue;
      break;
    case base::kParameterDouble:
      number = value.doubleValue;
      break;
    default:
      return false;
  }
  if (!(number >= 0 && number < 65536)) return false;
  assign(static_cast<uint16_t>(number));
  return true;
}

int ObservedSwitchTextParameter::onSetJson(const char* key, const JsonDocument& json) {
  if (!json.isBool()) return ObservedStringParameter::onSetJson(key, json);
  JsonDocument text;
  text.setString(json.asBool(false) ? "true" : "false");
  return ObservedStringParameter::onSetJson(key, text);
}

RequestParameter::RequestParameter(base::ParameterEngine* engine, const char* key)
    : KeyedParameter(engine, key) {
  registerKey();
}

int RequestParameter::onSetJson(const char* /*key*/, const JsonDocument& json) {
  std::string text;
  if (!readString(json, text)) return kWrongKind;
  onRequest(text);
  return kOk;
}

void ObservedRequestParameter::installObserver(ParameterSubscriber* owner, Observer observer) {
  observer_ = std::move(observer);
  if (owner != nullptr) owner->rememberObservedItem(this);
}

bool ObservedRequestParameter::clearObserver() {
  observer_ = nullptr;
  return true;
}

void ObservedRequestParameter::onRequest(const std::string& text) {
  Observer observer = observer_;
  if (observer) observer(text);
}

ResponseParameter::ResponseParameter(base::ParameterEngine* engine, const char* key)
    : KeyedParameter(engine, key) {
  registerKey();
}

int ResponseParameter::onSetJson(const char* /*key*/, const JsonDocument& json) {
  if (!json.isValid()) return kWrongKind;
  onResponse(json);
  return kOk;
}

void ObservedResponseParameter::installObserver(ParameterSubscriber* owner, Observer observer) {
  observer_ = std::move(observer);
  if (owner != nullptr) owner->rememberObservedItem(this);
}

bool ObservedResponseParameter::clearObserver() {
  observer_ = nullptr;
  return true;
}

void ObservedResponseParameter::onResponse(const JsonDocument& value) {
  Observer observer = observer_;
  // The observer gets a document of its own holding the value.
  if (observer) observer(JsonDocument(value));
}

}  // namespace rtc
}  // namespace qovix
