#ifndef SEK_SDK_SRC_MAIN_CONFIG_PARAMETER_HELPER_H_
#define SEK_SDK_SRC_MAIN_CONFIG_PARAMETER_HELPER_H_

// Typed access to a JSON parameter interface: every set builds the one-key
// object {key: value} and hands its text to the target; every get asks the
// target for the one-key array [key] and converts the answer.
//
//   ParameterHelper helper(&target);
//   helper.setInt("rtc.join_channel_timeout", 3000);     // target's answer
//   int timeout = 0;
//   helper.getInt("rtc.join_channel_timeout", timeout);  // 0, timeout = 3000
//
// Results: 0 success, -2 a missing or empty key or text, text that is not
// the expected JSON or an answer of another type, -7 no target or a target
// that did not answer the key; other codes come from the target.
//
// Thread: the caller's; the target decides where the work runs.

#include <cstdint>
#include <string>
#include <utility>

#include "sek_sdk/src/utils/json/json_document.h"

namespace qovix {
namespace base {

constexpr int kParameterHelperNoTarget = -7;

// What a ParameterHelper talks to.
class IParameterTarget {
 public:
  // A JSON object text, applied key by key.
  virtual int setParameters(const char* text) = 0;
  // A JSON array text of keys; fills `result` with one member per key.
  virtual int getParameters(const char* text, commons::JsonDocument& result) = 0;

 protected:
  virtual ~IParameterTarget() = default;
};

// A text handed to the caller, who ends it with release().
class ParameterString {
 public:
  explicit ParameterString(std::string text) : text_(std::move(text)) {}
  virtual bool empty() const { return text_.empty(); }
  // NOLINTNEXTLINE(readability-identifier-naming): named like std::string.
  virtual const char* c_str() const { return text_.c_str(); }
  virtual const char* data() const { return text_.data(); }
  virtual size_t length() const { return text_.size(); }
  virtual ParameterString* clone() const { return new ParameterString(text_); }
  virtual void release() { delete this; }
  virtual ~ParameterString() = default;

 private:
  std::string text_;
};

class ParameterHelper {
 public:
  // `target` (may be null) is not owned and outlives the helper.
  explicit ParameterHelper(IParameterTarget* target = nullptr) : target_(target) {}
  ParameterHelper(const ParameterHelper&) = delete;
  ParameterHelper& operator=(const ParameterHelper&) = delete;

  // Ends a helper made with new.
  virtual void release() { delete this; }
  virtual int setBool(const char* key, bool value);
  virtual int setInt(const char* key, int value);
  virtual int setUInt(const char* key, unsigned value);
  virtual int setNumber(const char* key, double value);
  // An empty text gives the empty JSON string; a null one -2.
  virtual int setString(const char* key, const char* value);
  // `value` is any JSON text; it becomes the key's member as parsed.
  virtual int setObject(const char* key, const char* value);
  // `value` must be a JSON array text.
  virtual int setArray(const char* key, const char* value);
  virtual int getBool(const char* key, bool& value);
  virtual int getInt(const char* key, int& value);
  virtual int getUInt(const char* key, unsigned& value);
  virtual int getNumber(const char* key, double& value);
  // The getters of texts release what `value` held before (unless it is the
  // same object) and store a new ParameterString.
  virtual int getString(const char* key, ParameterString*& value);
  virtual int getObject(const char* key, ParameterString*& value);
  // Asks for "key:args" when `args` is not empty.
  virtual int getArray(const char* key, const char* args, ParameterString*& value);
  virtual int setParameters(const char* text);
  // Backslashes become slashes; needs no target.
  virtual int convertPath(const char* path, ParameterString*& value);
  virtual ~ParameterHelper() = default;

  // Behind every getter: `result` becomes the key's member alone.
  int getParameter(const char* key, const char* args, commons::JsonDocument& result);

 private:
  // Applies {key: value}; `value` is consumed into the document.
  int apply(const char* key, const commons::JsonDocument& value);

  IParameterTarget* target_;
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CONFIG_PARAMETER_HELPER_H_
