// Feeds arbitrary text to the parameter engine as a set, as a get and as the
// pending values of handlers that register afterwards.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sek_sdk/src/main/config/config_engine.h"
#include "sek_sdk/src/main/config/json_key_handler.h"
#include "sek_sdk/src/main/config/parameter_items.h"

namespace {

using qovix::base::IParameter;
using qovix::base::IParameterObserver;
using qovix::base::IParameterResultSink;
using qovix::base::JsonKeyHandler;
using qovix::base::ParameterEngine;
using qovix::base::ParameterKind;
using qovix::base::ParameterType;
using qovix::base::ParameterValue;
using qovix::commons::JsonDocument;

class Observer : public IParameterObserver {
 public:
  bool onValue(const ParameterValue& value) override {
    JsonDocument copy;
    value.toJson(copy);
    return (++calls_ & 1) == 0;
  }
  bool provideValue(ParameterValue& value) override {
    value = ParameterValue::ofInt(calls_);
    return (calls_ & 2) != 0;
  }

 private:
  int calls_ = 0;
};

class Sink : public IParameterResultSink {
 public:
  void setQuiet(bool quiet) override { quiet_ = quiet; }
  bool isQuiet() override { return quiet_; }
  void onApiCallResult(int code, const char* api, const char* result) override {
    results_ += code + static_cast<int>(std::string(api).size()) + (result != nullptr ? 1 : 0);
  }

 private:
  bool quiet_ = false;
  int results_ = 0;
};

// Answers by the key's length: taken, not taken, or keep it pending.
class Fallback : public JsonKeyHandler {
 public:
  int onSetJson(const char* key, const JsonDocument& value) override {
    static const int kAnswers[] = {0, -4, -20, -11};
    (void)value.toString();
    return kAnswers[std::string(key).size() % 4];
  }
  int onGetJson(const char* key, const char* argument, JsonDocument& output) override {
    if (argument != nullptr) output.setString(argument);
    return std::string(key).size() % 2 == 0 ? 0 : -4;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  ParameterEngine engine;
  Observer observer;
  Sink sink;
  Fallback fallback;
  std::vector<IParameter*> items;
  static const char* const kKeys[] = {"rtc.int",    "rtc.uint",   "rtc.bool",
                                      "rtc.double", "rtc.string", "rtc.json"};
  for (int type = 0; type < 6; ++type) {
    IParameter* item = engine.createParameter(kKeys[type], static_cast<ParameterType>(type),
                                              static_cast<ParameterKind>(type % 5));
    item->setObserver(&observer, true);
    item->setChecker(&observer, true);
    items.push_back(item);
  }
  engine.addPrefixHandler("che.", &fallback);

  engine.setParameters(text.c_str());
  engine.routeSet(text.c_str());
  JsonDocument document(text.c_str());
  engine.setParameters(&sink, document, /*keepUnmatched=*/true, /*quiet=*/false);
  engine.setFallbackHandler(&fallback);
  engine.setParameters(&sink, document, /*keepUnmatched=*/false, /*quiet=*/true);
  (void)qovix::base::parametersForLog(document);

  JsonDocument output;
  engine.getParameters(text.c_str(), output);
  engine.routeGet(text.c_str(), output);
  (void)output.toString();

  // Handlers registering late take the pending values of their keys.
  std::vector<IParameter*> late;
  int type = 0;
  for (JsonDocument member = document.firstChild(); member.isValid(); member = member.next()) {
    if (member.key() == nullptr) continue;
    IParameter* item = engine.createParameter(member.key(), static_cast<ParameterType>(type++ % 6),
                                              qovix::base::kParameterCatchUp);
    if (item != nullptr) late.push_back(item);
  }
  for (IParameter* item : late) {
    item->setObserver(&observer, true);
    item->release();
  }
  for (IParameter* item : items) {
    ParameterValue value;
    item->getValue(value);
    items[0]->setValue(value, false);
    items[1]->setValue(value, true);
    items[4]->setValue(value, false);
    items[5]->setValue(value, false);
  }
  for (IParameter* item : items) item->release();
  return 0;
}
