#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_CALL_PARAMETER_ITEMS_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_CALL_PARAMETER_ITEMS_H_

// The item classes of the call parameters: each holds one value bound to one
// JSON key of a ParameterEngine, registers the key when built (taking a value
// that was pending for it) and unregisters it when destroyed.
//
// Plain bool, int, uint, string and JSON items are the parameter engine's own
// (base::BoolParameter, ...). This file adds:
//   - observed items: store the new value, then call the observer with it;
//     with rejectUnchanged set, the same value again answers -11 and nothing
//     is stored or heard;
//   - validated items: call the observer with the candidate first; it may
//     change the candidate or refuse it with a non-zero code, which the set
//     answers without storing;
//   - the peer, pair, list, port, proxy-server and upload-server items, and
//     the write-only request and response items.
//
//   ObservedBoolParameter enabled(&engine, "rtc.audio.enabled", true);
//   enabled.setRejectUnchanged(true);
//   enabled.installObserver(&owner, [](const bool& on) { ... });
//   engine.setParameters("{\"rtc.audio.enabled\":false}");  // 0, observer hears false
//
// Results of a JSON set: 0 stored; -2 wrong JSON kind or shape (old value
// kept); -11 unchanged value refused; a validator's code. Numbers that are not
// finite or do not fit 64 bits answer -2; ports outside 0..65535 answer -2
// and are skipped inside lists. A JSON get writes the value and answers 0;
// request and response items store nothing and answer -4.
//
// Observers hear JSON sets only: the engine's typed set (setValue) stores
// silently. Observers are installed after the items are built, so a pending
// value never reaches one.
//
// Thread: the thread of the engine (the major worker for the call engine).

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/config/parameter.h"
#include "sek_sdk/src/main/config/parameter_items.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk_private/src/call_types/signal.h"

namespace qovix {
namespace rtc {

// Answer of a set that repeats the stored value on an item that refuses that.
constexpr int kParameterUnchanged = -11;

// Value records of the compound items.
struct PeerBool {
  uint32_t uid = 0;
  bool value = false;
};
struct PeerInt {
  uint32_t uid = 0;
  int32_t value = 0;
};
struct IntBool {
  int32_t number = 0;
  bool flag = false;
};
struct IntPair {
  int32_t first = 0;
  int32_t second = 0;
};
struct ProxyServer {
  int32_t type = 0;
  std::string address;
  int32_t port = 0;
};
struct UploadServer {
  std::string first;
  std::string second;
  uint16_t port = 0;
};
bool operator==(const PeerBool& a, const PeerBool& b);
bool operator==(const PeerInt& a, const PeerInt& b);
bool operator==(const IntBool& a, const IntBool& b);
bool operator==(const IntPair& a, const IntPair& b);
bool operator==(const ProxyServer& a, const ProxyServer& b);
bool operator==(const UploadServer& a, const UploadServer& b);

// Reading a JSON value into an item's value type (0, or -2 with `out` in an
// unspecified state) and writing it back. Lists take any array and keep the
// elements of their kind.
int readParameterValue(const commons::JsonDocument& json, bool& out);
int readParameterValue(const commons::JsonDocument& json, int32_t& out);
int readParameterValue(const commons::JsonDocument& json, uint32_t& out);
int readParameterValue(const commons::JsonDocument& json, std::string& out);
int readParameterValue(const commons::JsonDocument& json, commons::JsonDocument& out);
int readParameterValue(const commons::JsonDocument& json, uint16_t& out);
int readParameterValue(const commons::JsonDocument& json, PeerBool& out);
int readParameterValue(const commons::JsonDocument& json, PeerInt& out);
int readParameterValue(const commons::JsonDocument& json, IntBool& out);
int readParameterValue(const commons::JsonDocument& json, IntPair& out);
int readParameterValue(const commons::JsonDocument& json, ProxyServer& out);
int readParameterValue(const commons::JsonDocument& json, UploadServer& out);
int readParameterValue(const commons::JsonDocument& json, std::vector<std::string>& out);
int readParameterValue(const commons::JsonDocument& json, std::vector<uint16_t>& out);
int readParameterValue(const commons::JsonDocument& json, std::vector<uint32_t>& out);
void writeParameterValue(uint16_t value, commons::JsonDocument& out);
void writeParameterValue(const PeerBool& value, commons::JsonDocument& out);
void writeParameterValue(const PeerInt& value, commons::JsonDocument& out);
void writeParameterValue(const IntBool& value, commons::JsonDocument& out);
void writeParameterValue(const IntPair& value, commons::JsonDocument& out);
void writeParameterValue(const ProxyServer& value, commons::JsonDocument& out);
void writeParameterValue(const UploadServer& value, commons::JsonDocument& out);
void writeParameterValue(const std::vector<std::string>& value, commons::JsonDocument& out);
void writeParameterValue(const std::vector<uint16_t>& value, commons::JsonDocument& out);
void writeParameterValue(const std::vector<uint32_t>& value, commons::JsonDocument& out);

// A handler of one key that answers the engine's typed operations with false.
// Registration is left to the derived constructor, so that a pending value
// reaches the derived class's onSetJson.
class KeyedParameter : public base::IParameter {
 public:
  KeyedParameter(const KeyedParameter&) = delete;
  KeyedParameter& operator=(const KeyedParameter&) = delete;
  ~KeyedParameter() override;

  // base::IParameter
  void release() override;
  bool getValue(base::ParameterValue& value) override;
  bool setValue(const base::ParameterValue& value, bool silent) override;
  bool getCommittedValue(base::ParameterValue& value) override;
  bool setCommittedValue(const base::ParameterValue& value) override;
  bool setObserver(base::IParameterObserver* observer, bool notifyNow) override;
  bool clearObserver() override;
  bool setChecker(base::IParameterObserver* checker, bool notifyNow) override;
  bool clearChecker() override;
  bool commit() override;
  int onGetJson(const char* key, const char* argument, commons::JsonDocument& output) override;
  void clearCallback() override;

  const std::string& key() const { return key_; }
  // Whether the item holds its key (false when another handler had it).
  bool registered() const;

 protected:
  KeyedParameter(base::ParameterEngine* engine, const char* key);
  void registerKey();

 private:
  base::ParameterEngine* engine_;
  std::string key_;
};

// An item holding a compound value.
template <typename T>
class ValueParameter : public KeyedParameter {
 public:
  using ValueType = T;

  ValueParameter(base::ParameterEngine* engine, const char* key, T initial = T())
      : KeyedParameter(engine, key), value_(std::move(initial)) {
    registerKey();
  }

  int onSetJson(const char* /*key*/, const commons::JsonDocument& json) override {
    T parsed{};
    int result = readParameterValue(json, parsed);
    if (result == 0) value_ = std::move(parsed);
    return result;
  }
  int onGetJson(const char* /*key*/, const char* /*argument*/,
                commons::JsonDocument& output) override {
    writeParameterValue(value_, output);
    return base::kParameterOk;
  }

  const T& value() const { return value_; }

 protected:
  void assign(T value) { value_ = std::move(value); }

 private:
  T value_;
};

// A plain item of the parameter engine, built with (engine, key, default) like
// the other call parameter items.
template <typename T>
class ScalarParameter : public base::TypedParameter<T> {
 public:
  using ValueType = T;
  ScalarParameter(base::ParameterEngine* engine, const char* key, T initial = T())
      : base::TypedParameter<T>(engine, key, base::kParameterPlain, std::move(initial)) {}
};

// A uint16 port. Besides JSON it takes the engine's typed set from a number.
class PortParameter : public ValueParameter<uint16_t> {
 public:
  using ValueParameter::ValueParameter;
  bool setValue(const base::ParameterValue& value, bool silent) override;
};

// An item of class `Item` with one installed observer. Observed
// (kValidated = false): the observer hears the stored value and its result
// is ignored. Validated: the observer sees the candidate first, may change
// it, and a non-zero answer refuses it.
template <typename Item, bool kValidated>
class WatchedParameter : public Item {
 public:
  using T = typename Item::ValueType;
  using Observer =
      std::conditional_t<kValidated, std::function<int(T&)>, std::function<void(const T&)>>;

  using Item::Item;

  // Moves `observer` in, replacing an earlier one, and records the item in
  // `owner` (may be null) so that the owner can drop it. Nothing is called.
  void installObserver(ParameterSubscriber* owner, Observer observer) {
    observer_ = std::move(observer);
    if (owner != nullptr) owner->rememberObservedItem(this);
  }
  bool hasObserver() const { return static_cast<bool>(observer_); }
  // Observed items only: refuse a set of the stored value with -11.
  void setRejectUnchanged(bool reject) { rejectUnchanged_ = reject; }
  bool rejectUnchanged() const { return rejectUnchanged_; }

  bool clearObserver() override {
    observer_ = nullptr;
    return true;
  }
  void clearCallback() override { observer_ = nullptr; }

  int onSetJson(const char* /*key*/, const commons::JsonDocument& json) override {
    T candidate{};
    int result = readParameterValue(json, candidate);
    if (result != 0) return result;
    // A copy: the observer may replace or clear itself while it runs.
    Observer observer = observer_;
    if constexpr (kValidated) {
      if (observer) {
        result = observer(candidate);
        if (result != 0) return result;
      }
      this->assign(std::move(candidate));
    } else {
      if constexpr (!std::is_same_v<T, commons::JsonDocument>) {
        if (rejectUnchanged_ && candidate == this->value()) return kParameterUnchanged;
      }
      this->assign(std::move(candidate));
      if (observer) observer(this->value());
    }
    return base::kParameterOk;
  }

 private:
  Observer observer_;
  bool rejectUnchanged_ = false;
};

using ObservedBoolParameter = WatchedParameter<ScalarParameter<bool>, false>;
using ObservedIntParameter = WatchedParameter<ScalarParameter<int32_t>, false>;
using ValidatedIntParameter = WatchedParameter<ScalarParameter<int32_t>, true>;
using ObservedStringParameter = WatchedParameter<ScalarParameter<std::string>, false>;
using ValidatedStringParameter = WatchedParameter<ScalarParameter<std::string>, true>;
// Never rejects an unchanged value.
using ObservedJsonParameter = WatchedParameter<ScalarParameter<commons::JsonDocument>, false>;
using ObservedPortParameter = WatchedParameter<PortParameter, false>;
using PeerBoolParameter = ValueParameter<PeerBool>;
using ObservedPeerBoolParameter = WatchedParameter<PeerBoolParameter, false>;
using PeerIntParameter = ValueParameter<PeerInt>;
using ObservedPeerIntParameter = WatchedParameter<PeerIntParameter, false>;
using IntBoolParameter = ValueParameter<IntBool>;
using ValidatedIntBoolParameter = WatchedParameter<IntBoolParameter, true>;
using IntPairParameter = ValueParameter<IntPair>;
using ValidatedIntPairParameter = WatchedParameter<IntPairParameter, true>;
using StringListParameter = ValueParameter<std::vector<std::string>>;
using ObservedStringListParameter = WatchedParameter<StringListParameter, false>;
using PortListParameter = ValueParameter<std::vector<uint16_t>>;
using ObservedPortListParameter = WatchedParameter<PortListParameter, false>;
using UIntListParameter = ValueParameter<std::vector<uint32_t>>;
using ProxyServerParameter = ValueParameter<ProxyServer>;
using ValidatedProxyServerParameter = WatchedParameter<ProxyServerParameter, true>;
using UploadServerParameter = ValueParameter<UploadServer>;

// An observed text that a JSON bool sets too, held as "true" or "false": the
// hardware-codec switches, which applications pass either way (a bool that
// was refused would leave the switch as it was while the set looked fine).
class ObservedSwitchTextParameter : public ObservedStringParameter {
 public:
  using ObservedStringParameter::ObservedStringParameter;
  int onSetJson(const char* key, const commons::JsonDocument& json) override;
};

// A write-only key taking a string: nothing is stored, a get answers -4.
class RequestParameter : public KeyedParameter {
 public:
  RequestParameter(base::ParameterEngine* engine, const char* key);
  int onSetJson(const char* key, const commons::JsonDocument& json) override;

 protected:
  virtual void onRequest(const std::string& /*text*/) {}
};

// A request item whose observer receives the text.
class ObservedRequestParameter : public RequestParameter {
 public:
  using Observer = std::function<void(const std::string&)>;
  using RequestParameter::RequestParameter;
  void installObserver(ParameterSubscriber* owner, Observer observer);
  bool clearObserver() override;
  void clearCallback() override { observer_ = nullptr; }

 protected:
  void onRequest(const std::string& text) override;

 private:
  Observer observer_;
};

// A write-only key taking any JSON value: nothing is stored, a get answers -4.
class ResponseParameter : public KeyedParameter {
 public:
  ResponseParameter(base::ParameterEngine* engine, const char* key);
  int onSetJson(const char* key, const commons::JsonDocument& json) override;

 protected:
  virtual void onResponse(const commons::JsonDocument& /*value*/) {}
};

// A response item whose observer receives a document holding the value.
class ObservedResponseParameter : public ResponseParameter {
 public:
  using Observer = std::function<void(const commons::JsonDocument&)>;
  using ResponseParameter::ResponseParameter;
  void installObserver(ParameterSubscriber* owner, Observer observer);
  bool clearObserver() override;
  void clearCallback() override { observer_ = nullptr; }

 protected:
  void onResponse(const commons::JsonDocument& value) override;

 private:
  Observer observer_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_CALL_PARAMETER_ITEMS_H_
