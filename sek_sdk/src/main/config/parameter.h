#ifndef SEK_SDK_SRC_MAIN_CONFIG_PARAMETER_H_
#define SEK_SDK_SRC_MAIN_CONFIG_PARAMETER_H_

// The handler side of the parameter engine: the tagged value passed between
// parameter items and their observers, the handler interface every key's
// owner implements, and the sink that hears each key's result of a set.

#include <cstdint>

namespace qovix {
namespace commons {
class JsonDocument;
}  // namespace commons

namespace base {

// Value type of a parameter item; also the tag of a ParameterValue.
enum ParameterType : int32_t {
  kParameterInt = 0,
  kParameterUint = 1,
  kParameterBool = 2,
  kParameterDouble = 3,
  kParameterString = 4,
  kParameterJson = 5,
};

// Behaviour of a parameter item.
enum ParameterKind : int32_t {
  // Holds the value, nothing more.
  kParameterPlain = 0,
  // A checker must approve each setValue() that is not silent.
  kParameterGuarded = 1,
  // An observer hears every change.
  kParameterObserved = 2,
  // An observer hears every change; a change made while none is attached is
  // delivered once when one attaches asking for it.
  kParameterCatchUp = 3,
  // Keeps a second, committed copy that commit() refreshes.
  kParameterCommitted = 4,
};

// A tagged value. Text and JSON payloads are borrowed: they point into the
// item (or observer) that filled the value and are valid only until it
// changes. A JSON payload is read through the document, never kept.
struct ParameterValue {
  int32_t type = kParameterInt;
  union {
    int32_t intValue = 0;
    // An IPv4 address in network byte order when read as text.
    uint32_t uintValue;
    bool boolValue;
    double doubleValue;
    const char* stringValue;
    const commons::JsonDocument* jsonValue;
  };

  static ParameterValue ofInt(int32_t v);
  static ParameterValue ofUint(uint32_t v);
  static ParameterValue ofBool(bool v);
  static ParameterValue ofDouble(double v);
  static ParameterValue ofString(const char* v);
  static ParameterValue ofJson(const commons::JsonDocument* v);

  // Makes `document` hold this value (a deep copy for JSON). False for an
  // unknown tag, a null text or a null tree; `document` is then unchanged.
  bool toJson(commons::JsonDocument& document) const;
};

// Watches a parameter item: as its observer (observed and catch-up kinds) or
// as its checker (guarded kind). Implemented by a caller outside the SDK
// that holds a config engine (createQovixConfigEngine); the SDK's own
// components watch their items through installObserver().
// Thread: the item's thread calls it, from within the operation that changed
// the item.
class IParameterObserver {
 public:
  // A value of the item. Only the guarded kind's setValue() reads the answer:
  // false refuses the value.
  virtual bool onValue(const ParameterValue& value) = 0;
  // Asked by a get: true with `value` filled makes the get answer `value`
  // instead of the stored one.
  virtual bool provideValue(ParameterValue& value) = 0;

 protected:
  virtual ~IParameterObserver() = default;
};

// The handler of one parameter key (or of many, as a fallback or prefix
// handler). Operations that a handler does not offer answer false. Used on
// the thread of the engine it is registered with.
class IParameter {
 public:
  // Destroys the handler.
  virtual void release() = 0;
  // The current value, tagged with the item's type.
  virtual bool getValue(ParameterValue& value) = 0;
  // Assigns `value` after converting it to the item's type. `silent` skips
  // the checker of a guarded item and the observer of an observed one.
  virtual bool setValue(const ParameterValue& value, bool silent) = 0;
  virtual bool getCommittedValue(ParameterValue& value) = 0;
  virtual bool setCommittedValue(const ParameterValue& value) = 0;
  virtual bool setObserver(IParameterObserver* observer, bool notifyNow) = 0;
  virtual bool clearObserver() = 0;
  virtual bool setChecker(IParameterObserver* checker, bool notifyNow) = 0;
  virtual bool clearChecker() = 0;
  virtual ~IParameter() = default;
  // The committed copy becomes the current value.
  virtual bool commit() = 0;
  // A JSON set of `key` to `value` (a view of one item of the caller's
  // document): 0 applied, -2 wrong JSON type, -4 not taken, -20 keep it
  // pending; other negative codes are passed through to the caller.
  virtual int onSetJson(const char* key, const commons::JsonDocument& value) = 0;
  // A JSON get of `key` with the text after its ':' (null without one):
  // writes the value as the whole of `output` and answers 0, or a negative
  // code when it has no answer.
  virtual int onGetJson(const char* key, const char* argument, commons::JsonDocument& output) = 0;
  // Drops a callback the handler keeps; nothing for plain items.
  virtual void clearCallback() = 0;
};

// Hears the result of each key of a parameter set.
// Thread: the engine's thread calls it during the set.
class IParameterResultSink {
 public:
  virtual void setQuiet(bool quiet) = 0;
  virtual bool isQuiet() = 0;
  // `code` is the key's result, `api` the key; `result` is null.
  virtual void onApiCallResult(int code, const char* api, const char* result) = 0;

 protected:
  virtual ~IParameterResultSink() = default;
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CONFIG_PARAMETER_H_
