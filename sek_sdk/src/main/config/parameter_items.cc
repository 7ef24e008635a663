#include "sek_sdk/src/main/config/parameter_items.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <utility>

namespace qovix {
namespace base {
namespace {

using commons::JsonDocument;

// Outcome of converting a tagged value into an item's type.
enum class Conversion {
  kConverted,
  // A JSON value of another JSON type: accepted, nothing changes.
  kIgnored,
  kRefused,
};

// JSON numbers become unsigned values by truncation to 64 bits, of which the
// low 32 are kept (so -1 gives 0xFFFFFFFF). Callers refuse numbers outside
// the 64-bit range first (fitsInt64).
uint32_t truncateToUint32(double number) {
  return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(number)));
}

// A JSON number's integer value: truncated toward zero and held to the int
// range.
int32_t numberToInt32(double number) {
  if (number != number) return 0;
  if (number >= 2147483647.0) return INT32_MAX;
  if (number <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(number);
}

template <typename T>
Conversion fromJsonValue(const ParameterValue& value, T& out) {
  T parsed{};
  if (value.jsonValue == nullptr || !ParameterTraits<T>::fromJson(*value.jsonValue, parsed)) {
    return Conversion::kIgnored;
  }
  out = std::move(parsed);
  return Conversion::kConverted;
}

}  // namespace

bool fitsInt64(double number) {
  // False for NaN and the infinities too.
  return number >= -9223372036854775808.0 && number < 9223372036854775808.0;
}

ParameterValue ParameterValue::ofInt(int32_t v) {
  ParameterValue value;
  value.type = kParameterInt;
  value.intValue = v;
  return value;
}

ParameterValue ParameterValue::ofUint(uint32_t v) {
  ParameterValue value;
  value.type = kParameterUint;
  value.uintValue = v;
  return value;
}

ParameterValue ParameterValue::ofBool(bool v) {
  ParameterValue value;
  value.type = kParameterBool;
  value.boolValue = v;
  return value;
}

ParameterValue ParameterValue::ofDouble(double v) {
  ParameterValue value;
  value.type = kParameterDouble;
  value.doubleValue = v;
  return value;
}

ParameterValue ParameterValue::ofString(const char* v) {
  ParameterValue value;
  value.type = kParameterString;
  value.stringValue = v;
  return value;
}

ParameterValue ParameterValue::ofJson(const JsonDocument* v) {
  ParameterValue value;
  value.type = kParameterJson;
  value.jsonValue = v;
  return value;
}

bool ParameterValue::toJson(JsonDocument& document) const {
  switch (type) {
    case kParameterInt:
      document.setInt(intValue);
      return true;
    case kParameterUint:
      document.setUint(uintValue);
      return true;
    case kParameterBool:
      document.setBool(boolValue);
      return true;
    case kParameterDouble:
      document.setDouble(doubleValue);
      return true;
    case kParameterString:
      if (stringValue == nullptr) return false;
      document.setString(stringValue);
      return true;
    case kParameterJson:
      if (jsonValue == nullptr || !jsonValue->isValid()) return false;
      if (jsonValue != &document) document = *jsonValue;
      return true;
    default:
      return false;
  }
}

template <>
struct ParameterTraits<int32_t> {
  static bool fromJson(const JsonDocument& item, int32_t& out) {
    if (!item.isNumber() || !fitsInt64(item.asDouble(0))) return false;
    out = numberToInt32(item.asDouble(0));
    return true;
  }
  static void toJson(const int32_t& value, JsonDocument& out) { out.setInt(value); }
  static ParameterValue toValue(const int32_t& value) { return ParameterValue::ofInt(value); }
  static Conversion fromValue(const ParameterValue& value, int32_t& out) {
    if (value.type == kParameterInt) {
      out = value.intValue;
      return Conversion::kConverted;
    }
    if (value.type == kParameterJson) return fromJsonValue(value, out);
    return Conversion::kRefused;
  }
};

template <>
struct ParameterTraits<uint32_t> {
  static bool fromJson(const JsonDocument& item, uint32_t& out) {
    if (!item.isNumber() || !fitsInt64(item.asDouble(0))) return false;
    out = truncateToUint32(item.asDouble(0));
    return true;
  }
  static void toJson(const uint32_t& value, JsonDocument& out) { out.setUint(value); }
  static ParameterValue toValue(const uint32_t& value) { return ParameterValue::ofUint(value); }
  static Conversion fromValue(const ParameterValue& value, uint32_t& out) {
    switch (value.type) {
      case kParameterUint:
        out = value.uintValue;
        return Conversion::kConverted;
      case kParameterString: {
        // Dotted IPv4 text, kept in network byte order. Text that is no
        // address is refused and the old value stays.
        in_addr address{};
        if (value.stringValue == nullptr || inet_pton(AF_INET, value.stringValue, &address) != 1) {
          return Conversion::kRefused;
        }
        out = address.s_addr;
        return Conversion::kConverted;
      }
      case kParameterJson:
        return fromJsonValue(value, out);
      default:
        return Conversion::kRefused;
    }
  }
};

template <>
struct ParameterTraits<bool> {
  static bool fromJson(const JsonDocument& item, bool& out) {
    if (!item.isBool()) return false;
    out = item.asBool(false);
    return true;
  }
  static void toJson(const bool& value, JsonDocument& out) { out.setBool(value); }
  static ParameterValue toValue(const bool& value) { return ParameterValue::ofBool(value); }
  static Conversion fromValue(const ParameterValue& value, bool& out) {
    if (value.type == kParameterBool) {
      out = value.boolValue;
      return Conversion::kConverted;
    }
    if (value.type == kParameterJson) return fromJsonValue(value, out);
    return Conversion::kRefused;
  }
};

template <>
struct ParameterTraits<double> {
  static bool fromJson(const JsonDocument& item, double& out) {
    if (!item.isNumber()) return false;
    out = item.asDouble(0);
    return true;
  }
  static void toJson(const double& value, JsonDocument& out) { out.setDouble(value); }
  static ParameterValue toValue(const double& value) { return ParameterValue::ofDouble(value); }
  static Conversion fromValue(const ParameterValue& value, double& out) {
    if (value.type == kParameterDouble) {
      out = value.doubleValue;
      return Conversion::kConverted;
    }
    if (value.type == kParameterJson) return fromJsonValue(value, out);
    return Conversion::kRefused;
  }
};

template <>
struct ParameterTraits<std::string> {
  static bool fromJson(const JsonDocument& item, std::string& out) {
    if (!item.isString()) return false;
    const char* text = item.asString("");
    out = text != nullptr ? text : "";
    return true;
  }
  static void toJson(const std::string& value, JsonDocument& out) { out.setString(value.c_str()); }
  static ParameterValue toValue(const std::string& value) {
    return ParameterValue::ofString(value.c_str());
  }
  static Conversion fromValue(const ParameterValue& value, std::string& out) {
    switch (value.type) {
      case kParameterUint: {
        in_addr address{};
        address.s_addr = value.uintValue;
        char text[INET_ADDRSTRLEN] = {};
        if (inet_ntop(AF_INET, &address, text, sizeof(text)) == nullptr)
          return Conversion::kRefused;
        out = text;
        return Conversion::kConverted;
      }
      case kParameterString:
        if (value.stringValue == nullptr) return Conversion::kRefused;
        out = value.stringValue;
        return Conversion::kConverted;
      case kParameterJson:
        return fromJsonValue(value, out);
      default:
        return Conversion::kRefused;
    }
  }
};

template <>
struct ParameterTraits<JsonDocument> {
  static bool fromJson(const JsonDocument& item, JsonDocument& out) {
    if (!item.isValid()) return false;
    out = item;
    return true;
  }
  static void toJson(const JsonDocument& value, JsonDocument& out) {
    // An item that was never set answers JSON null.
    if (value.isValid()) {
      out = value;
    } else {
      out.parse("null");
    }
  }
  static ParameterValue toValue(const JsonDocument& value) {
    return ParameterValue::ofJson(&value);
  }
  static Conversion fromValue(const ParameterValue& value, JsonDocument& out) {
    JsonDocument converted;
    if (!value.toJson(converted)) return Conversion::kRefused;
    out = std::move(converted);
    return Conversion::kConverted;
  }
};

template <typename T>
TypedParameter<T>::TypedParameter(ParameterEngine* engine, const char* key, ParameterKind kind,
                                  T initial)
    : engine_(engine), key_(key != nullptr ? key : ""), value_(std::move(initial)), committed_() {
  // Registered while still plain: a pending value is taken as a plain set,
  // before any observer can be attached.
  if (engine_ != nullptr) engine_->registerParameter(key_, this);
  kind_ = kind;
}

template <typename T>
TypedParameter<T>::~TypedParameter() {
  // Only our own entry: the key may belong to another handler when ours was
  // refused at construction.
  if (registered()) engine_->unregisterParameter(key_);
}

template <typename T>
bool TypedParameter<T>::registered() const {
  return engine_ != nullptr && engine_->findParameter(key_.c_str()) == this;
}

template <typename T>
void TypedParameter<T>::release() {
  delete this;
}

template <typename T>
IParameterObserver* TypedParameter<T>::watcher() const {
  switch (kind_) {
    case kParameterGuarded:
    case kParameterObserved:
    case kParameterCatchUp:
      return observer_;
    default:
      return nullptr;
  }
}

template <typename T>
bool TypedParameter<T>::getValue(ParameterValue& value) {
  value = ParameterTraits<T>::toValue(value_);
  return true;
}

template <typename T>
bool TypedParameter<T>::setValue(const ParameterValue& value, bool silent) {
  if (kind_ == kParameterGuarded && !silent &&
      (observer_ == nullptr || !observer_->onValue(value))) {
    return false;
  }
  Conversion conversion = ParameterTraits<T>::fromValue(value, value_);
  if (conversion == Conversion::kRefused) return false;
  if (conversion == Conversion::kConverted && kind_ == kParameterObserved && !silent &&
      observer_ != nullptr) {
    observer_->onValue(value);
  }
  return true;
}

template <typename T>
bool TypedParameter<T>::getCommittedValue(ParameterValue& value) {
  if (kind_ != kParameterCommitted) return false;
  value = ParameterTraits<T>::toValue(committed_);
  return true;
}

template <typename T>
bool TypedParameter<T>::setCommittedValue(const ParameterValue& value) {
  if (kind_ != kParameterCommitted) return false;
  return ParameterTraits<T>::fromValue(value, committed_) != Conversion::kRefused;
}

template <typename T>
bool TypedParameter<T>::commit() {
  if (kind_ != kParameterCommitted) return false;
  committed_ = value_;
  return true;
}

template <typename T>
bool TypedParameter<T>::setObserver(IParameterObserver* observer, bool notifyNow) {
  if (kind_ == kParameterObserved) {
    observer_ = observer;
    if (observer != nullptr && notifyNow) observer->onValue(ParameterTraits<T>::toValue(value_));
    return true;
  }
  if (kind_ == kParameterCatchUp) {
    observer_ = observer;
    if (observer != nullptr && notifyNow && change_pending_) {
      observer->onValue(ParameterTraits<T>::toValue(value_));
      change_pending_ = false;
    }
    return true;
  }
  return false;
}

template <typename T>
bool TypedParameter<T>::clearObserver() {
  if (kind_ != kParameterObserved && kind_ != kParameterCatchUp) return false;
  observer_ = nullptr;
  return true;
}

template <typename T>
bool TypedParameter<T>::setChecker(IParameterObserver* checker, bool notifyNow) {
  if (kind_ != kParameterGuarded) return false;
  observer_ = checker;
  if (checker != nullptr && notifyNow) checker->onValue(ParameterTraits<T>::toValue(value_));
  return true;
}

template <typename T>
bool TypedParameter<T>::clearChecker() {
  if (kind_ != kParameterGuarded) return false;
  observer_ = nullptr;
  return true;
}

template <typename T>
int TypedParameter<T>::onSetJson(const char* /*key*/, const JsonDocument& value) {
  T parsed{};
  if (!ParameterTraits<T>::fromJson(value, parsed)) return kParameterWrongKind;
  switch (kind_) {
    case kParameterGuarded:
      // The checker hears the value being replaced; a JSON set is not
      // subject to its approval.
      if (observer_ != nullptr) observer_->onValue(ParameterTraits<T>::toValue(value_));
      value_ = std::move(parsed);
      break;
    case kParameterObserved:
      value_ = std::move(parsed);
      if (observer_ != nullptr) observer_->onValue(ParameterTraits<T>::toValue(value_));
      break;
    case kParameterCatchUp:
      value_ = std::move(parsed);
      change_pending_ = true;
      if (observer_ != nullptr) {
        observer_->onValue(ParameterTraits<T>::toValue(value_));
        change_pending_ = false;
      }
      break;
    default:
      value_ = std::move(parsed);
      break;
  }
  return kParameterOk;
}

template <typename T>
int TypedParameter<T>::onGetJson(const char* /*key*/, const char* /*argument*/,
                                 JsonDocument& output) {
  if (IParameterObserver* provider = watcher()) {
    ParameterValue provided;
    if (provider->provideValue(provided) && provided.toJson(output)) return kParameterOk;
  }
  ParameterTraits<T>::toJson(value_, output);
  return kParameterOk;
}

template <typename T>
bool parameterFromJson(const JsonDocument& item, T& out) {
  return ParameterTraits<T>::fromJson(item, out);
}

template <typename T>
void parameterToJson(const T& value, JsonDocument& out) {
  ParameterTraits<T>::toJson(value, out);
}

#define QOVIX_PARAMETER_JSON(T)                                         \
  template bool parameterFromJson<T>(const JsonDocument& item, T& out); \
  template void parameterToJson<T>(const T& value, JsonDocument& out);
QOVIX_PARAMETER_JSON(int32_t)
QOVIX_PARAMETER_JSON(uint32_t)
QOVIX_PARAMETER_JSON(bool)
QOVIX_PARAMETER_JSON(double)
QOVIX_PARAMETER_JSON(std::string)
QOVIX_PARAMETER_JSON(JsonDocument)
#undef QOVIX_PARAMETER_JSON

template class TypedParameter<int32_t>;
template class TypedParameter<uint32_t>;
template class TypedParameter<bool>;
template class TypedParameter<double>;
template class TypedParameter<std::string>;
template class TypedParameter<JsonDocument>;

}  // namespace base
}  // namespace qovix
