#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_PARAMETER_HELPER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_PARAMETER_HELPER_H_

// The call's parameter writer: each setter builds the one-key document
// {key: value} and applies it through the connection's parameter engine,
// answering the key's result (0, -2, -11, a validator's code, or -20 when
// the key waits for its handler). -2 for a null or empty key, -7 without an
// engine.
//
//   CallParameterHelper helper(&engine);
//   helper.setBool("rtc.audio.mute_me", true);
//
// Thread: the engine's thread (the major worker).

#include <cstdint>
#include <string>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/utils/json/json_document.h"

namespace qovix {
namespace rtc {

constexpr int kParameterNoEngine = -7;

class CallParameterHelper {
 public:
  // `engine` (may be null) is not owned and outlives the helper.
  explicit CallParameterHelper(base::ParameterEngine* engine) : engine_(engine) {}

  int setBool(const char* key, bool value);
  int setInt(const char* key, int32_t value);
  int setUint(const char* key, uint32_t value);
  int setNumber(const char* key, double value);
  int setString(const char* key, const char* value);
  // A deep copy of `value` (any JSON value).
  int setJson(const char* key, const commons::JsonDocument& value);

  // A JSON object text: through the engine's set router when bound to a
  // worker, else a quiet set. -2 for a null text or one that is not JSON.
  int setParameters(const char* text);
  // A non-empty JSON array of keys; -2 otherwise.
  int getParameters(const char* text, commons::JsonDocument& output);

 private:
  // Applies {key: value}; `value` is consumed.
  int apply(const char* key, commons::JsonDocument value);

  base::ParameterEngine* engine_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CALL_PARAMETER_HELPER_H_
