#ifndef SEK_SDK_SRC_MAIN_CONFIG_JSON_KEY_HANDLER_H_
#define SEK_SDK_SRC_MAIN_CONFIG_JSON_KEY_HANDLER_H_

#include "sek_sdk/src/main/config/parameter.h"

namespace qovix {
namespace base {

// A handler of JSON keys that holds no value of its own (a fallback or
// prefix handler): every value operation answers false, release and
// clearCallback do nothing, and only the JSON set and get are its own.
class JsonKeyHandler : public IParameter {
 public:
  void release() override {}
  bool getValue(ParameterValue&) override { return false; }
  bool setValue(const ParameterValue&, bool) override { return false; }
  bool getCommittedValue(ParameterValue&) override { return false; }
  bool setCommittedValue(const ParameterValue&) override { return false; }
  bool setObserver(IParameterObserver*, bool) override { return false; }
  bool clearObserver() override { return false; }
  bool setChecker(IParameterObserver*, bool) override { return false; }
  bool clearChecker() override { return false; }
  bool commit() override { return false; }
  void clearCallback() override {}
};

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CONFIG_JSON_KEY_HANDLER_H_
