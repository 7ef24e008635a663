#ifndef SEK_SDK_SRC_MAIN_CONFIG_PARAMETER_ITEMS_H_
#define SEK_SDK_SRC_MAIN_CONFIG_PARAMETER_ITEMS_H_

// Typed parameter items: the usual handler behind one key of a parameter
// engine. An item holds one value of its type, registers itself under its key
// when built (taking a value that was pending for the key) and unregisters
// when destroyed.
//
//   IntParameter timeout(&engine, "rtc.join_channel_timeout", kParameterObserved, 5000);
//   timeout.setObserver(&watcher, /*notifyNow=*/false);
//   engine.setParameters("{\"rtc.join_channel_timeout\":3000}");  // watcher hears 3000
//   int32_t ms = timeout.value();
//
// JSON sets: an int item takes a number's integer value held to the int
// range, a uint item the low 32 bits of its 64-bit integer value; numbers
// that are not finite or do not fit 64 bits answer -2.
//
// Conversions of setValue(): each type takes its own tag and a JSON value of
// its JSON type (a JSON value of another type is ignored, answering true);
// besides, a uint item takes dotted IPv4 text (network byte order) and a
// string item takes a uint as dotted IPv4 text; a JSON item takes any tag.
//
// Thread: the thread of the engine the item is registered with.

#include <cstdint>
#include <string>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/config/parameter.h"
#include "sek_sdk/src/utils/json/json_document.h"

namespace qovix {
namespace base {

// Reads `item` as an item of type T reads a JSON set: false for a JSON value
// of another kind (numbers outside the 64-bit range, NaN and the infinities
// included for the integer types); `out` is unchanged then. Defined for the
// six value types below.
template <typename T>
bool parameterFromJson(const commons::JsonDocument& item, T& out);
// Writes `value` as an item of type T answers a JSON get.
template <typename T>
void parameterToJson(const T& value, commons::JsonDocument& out);
// Whether a JSON number is finite and within the signed 64-bit range.
bool fitsInt64(double number);

// What each value type needs: its tag, JSON reading and writing, and the
// conversions of setValue(). Specialised in parameter_items.cc for the six
// types below.
template <typename T>
struct ParameterTraits;

template <typename T>
class TypedParameter : public IParameter {
 public:
  // Registers the item under `key` (copied) in `engine`, which may be null
  // for a detached item. A value pending for the key is applied as a plain
  // set before the kind takes effect.
  TypedParameter(ParameterEngine* engine, const char* key, ParameterKind kind, T initial = T());
  ~TypedParameter() override;
  TypedParameter(const TypedParameter&) = delete;
  TypedParameter& operator=(const TypedParameter&) = delete;

  // IParameter
  void release() override;
  bool getValue(ParameterValue& value) override;
  bool setValue(const ParameterValue& value, bool silent) override;
  bool getCommittedValue(ParameterValue& value) override;
  bool setCommittedValue(const ParameterValue& value) override;
  bool setObserver(IParameterObserver* observer, bool notifyNow) override;
  bool clearObserver() override;
  bool setChecker(IParameterObserver* checker, bool notifyNow) override;
  bool clearChecker() override;
  bool commit() override;
  int onSetJson(const char* key, const commons::JsonDocument& value) override;
  int onGetJson(const char* key, const char* argument, commons::JsonDocument& output) override;
  void clearCallback() override {}

  const T& value() const { return value_; }
  const T& committedValue() const { return committed_; }
  ParameterKind kind() const { return kind_; }
  const std::string& key() const { return key_; }
  ParameterEngine* engine() const { return engine_; }
  // Whether the item holds its key in the engine (false when the key was
  // taken by another handler at construction).
  bool registered() const;

 protected:
  // Stores a value parsed from JSON, for derived items that parse
  // themselves.
  void assign(T value) { value_ = std::move(value); }

 private:
  // The observer of the observed and catch-up kinds, the checker of the
  // guarded kind.
  IParameterObserver* watcher() const;

  ParameterEngine* engine_;
  std::string key_;
  T value_;
  ParameterKind kind_ = kParameterPlain;
  IParameterObserver* observer_ = nullptr;
  // Catch-up kind: a change arrived while no observer was attached.
  bool change_pending_ = false;
  T committed_;
};

extern template class TypedParameter<int32_t>;
extern template class TypedParameter<uint32_t>;
extern template class TypedParameter<bool>;
extern template class TypedParameter<double>;
extern template class TypedParameter<std::string>;
extern template class TypedParameter<commons::JsonDocument>;

class IntParameter : public TypedParameter<int32_t> {
 public:
  using TypedParameter::TypedParameter;
};
class UintParameter : public TypedParameter<uint32_t> {
 public:
  using TypedParameter::TypedParameter;
};
class BoolParameter : public TypedParameter<bool> {
 public:
  using TypedParameter::TypedParameter;
};
class DoubleParameter : public TypedParameter<double> {
 public:
  using TypedParameter::TypedParameter;
};
class StringParameter : public TypedParameter<std::string> {
 public:
  using TypedParameter::TypedParameter;
};
class JsonParameter : public TypedParameter<commons::JsonDocument> {
 public:
  using TypedParameter::TypedParameter;
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CONFIG_PARAMETER_ITEMS_H_
