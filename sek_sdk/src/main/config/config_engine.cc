#include "sek_sdk/src/main/config/config_engine.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <utility>

#include "sek_sdk/src/main/config/parameter_items.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace base {
namespace {

using commons::JsonDocument;

}  // namespace

std::string parametersForLog(const JsonDocument& document) {
  // The printed document goes through the log redaction, which knows JSON
  // members: a secret's value is masked at any depth, and URLs in values lose
  // their user part, query and RTMP stream name.
  return commons::redactForLog(document.toString());
}

ParameterEngine* PrefixRegistry::find(const std::string& prefix) const {
  commons::MutexLock lock(&mutex_);
  auto it = engines_.find(prefix);
  return it != engines_.end() ? it->second : nullptr;
}

ParameterEngine::ParameterEngine() : lifetime_(std::make_shared<int>(0)) {}

ParameterEngine::~ParameterEngine() = default;

IParameter* ParameterEngine::createParameter(const char* key, ParameterType type,
                                             ParameterKind kind) {
  if (key == nullptr || *key == '\0' || handlers_.count(key) != 0) return nullptr;
  if (kind < kParameterPlain || kind > kParameterCommitted) return nullptr;
  switch (type) {
    case kParameterInt:
      return new IntParameter(this, key, kind);
    case kParameterUint:
      return new UintParameter(this, key, kind);
    case kParameterBool:
      return new BoolParameter(this, key, kind);
    case kParameterDouble:
      return new DoubleParameter(this, key, kind);
    case kParameterString:
      return new StringParameter(this, key, kind);
    case kParameterJson:
      return new JsonParameter(this, key, kind);
    default:
      return nullptr;
  }
}

IParameter* ParameterEngine::getParameter(const char* key) {
  IParameter* handler = findParameter(key);
  if (handler == nullptr) {
    commons::log(commons::kLogWarning, "cannot find parameter, key='%s'",
                 key != nullptr ? key : "");
  }
  return handler;
}

int ParameterEngine::setParameters(const char* text) {
  if (text == nullptr) return kParameterWrongKind;
  JsonDocument document(text);
  if (!document.isObject()) return kParameterWrongKind;
  return setParameters(nullptr, document, /*keepUnmatched=*/false, /*quiet=*/true);
}

int ParameterEngine::applyMember(const char* key, const JsonDocument& value) {
  if (*key == '\0') return kParameterNotTaken;
  auto exact = handlers_.find(key);
  if (exact != handlers_.end()) {
    int result = exact->second->onSetJson(key, value);
    if (result != kParameterNotTaken) return result;
  }
  if (fallback_ != nullptr) {
    int result = fallback_->onSetJson(key, value);
    if (result != kParameterNotTaken) return result;
  }
  IParameter* prefix = findPrefixHandler(key);
  return prefix != nullptr ? prefix->onSetJson(key, value) : kParameterNotTaken;
}

int ParameterEngine::setParameters(IParameterResultSink* sink, const JsonDocument& document,
                                   bool keepUnmatched, bool quiet) {
  if (!document.isObject()) return kParameterWrongKind;
  bool sinkWasQuiet = false;
  if (sink != nullptr) {
    sinkWasQuiet = sink->isQuiet();
    sink->setQuiet(quiet);
  }
  const bool logging = commons::shouldLog(commons::kLogInfo);
  std::string logText;
  if (logging) logText = parametersForLog(document);
  if (!quiet && logging) commons::log(commons::kLogInfo, "[rp] %s", logText.c_str());

  int result = kParameterEmptyDocument;
  for (JsonDocument member = document.firstChild(); member.isValid(); member = member.next()) {
    const char* key = member.key() != nullptr ? member.key() : "";
    result = applyMember(key, member);
    if (*key != '\0' &&
        (result == kParameterPending || (result == kParameterNotTaken && keepUnmatched))) {
      result = kParameterPending;
      // Only dotted keys wait for a handler; the value is not reported.
      if (std::strchr(key, '.') != nullptr) pending_[key] = member;
    } else if (sink != nullptr) {
      sink->onApiCallResult(result, key, nullptr);
    }
  }

  if (logging)
    commons::log(commons::kLogInfo, "on set parameters doc='%s', ret=%d", logText.c_str(), result);
  if (sink != nullptr) sink->setQuiet(sinkWasQuiet);
  return result;
}

int ParameterEngine::getParameters(const char* text, JsonDocument& output) {
  if (text == nullptr) return kParameterWrongKind;
  JsonDocument keys(text);
  if (!keys.isArray()) return kParameterWrongKind;
  commons::log(commons::kLogInfo, "[rp] %s", text);
  return collectParameters(keys, output);
}

int ParameterEngine::collectParameters(const JsonDocument& keys, JsonDocument& output) {
  output.setObject();
  for (JsonDocument element = keys.firstChild(); element.isValid(); element = element.next()) {
    if (!element.isString()) continue;
    const char* text = element.asString("");
    if (text == nullptr || *text == '\0') continue;
    const char* colon = std::strchr(text, ':');
    std::string key = colon != nullptr ? std::string(text, colon) : std::string(text);
    const char* argument = colon != nullptr && colon[1] != '\0' ? colon + 1 : nullptr;

    IParameter* handler = findParameter(key.c_str());
    if (handler == nullptr) handler = findPrefixHandler(key);
    if (handler == nullptr) handler = fallback_;
    if (handler == nullptr) continue;

    JsonDocument scratch;
    if (handler->onGetJson(key.c_str(), argument, scratch) == kParameterOk && scratch.isValid()) {
      cJSON* value = scratch.release();
      if (!output.addMember(key.c_str(), value)) cJSON_Delete(value);
    }
  }
  return kParameterOk;
}

int ParameterEngine::routeSet(const char* text) {
  if (text == nullptr) return kParameterWrongKind;
  JsonDocument document(text);
  if (!document.isValid()) return kParameterWrongKind;
  if (set_router_) return set_router_(document);
  return setParameters(nullptr, document, /*keepUnmatched=*/false, /*quiet=*/true);
}

int ParameterEngine::routeGet(const char* text, JsonDocument& output) {
  if (text == nullptr) return kParameterWrongKind;
  JsonDocument keys(text);
  if (!keys.isArray() || keys.arraySize() == 0) return kParameterWrongKind;
  if (get_router_) return get_router_(keys, output);
  return collectParameters(keys, output);
}

bool ParameterEngine::registerParameter(const std::string& key, IParameter* handler) {
  if (handler == nullptr || key.empty() || handlers_.count(key) != 0) return false;
  handlers_.emplace(key, handler);
  auto pending = pending_.find(key);
  if (pending != pending_.end()) {
    // Taken out first: the handler may set parameters itself.
    JsonDocument value = std::move(pending->second);
    pending_.erase(pending);
    if (handler->onSetJson(key.c_str(), value) != kParameterOk) {
      // Still pending, unless a newer value arrived meanwhile.
      pending_.emplace(key, std::move(value));
    }
  }
  return true;
}

bool ParameterEngine::unregisterParameter(const std::string& key) {
  return handlers_.erase(key) != 0;
}

IParameter* ParameterEngine::findParameter(const char* key) const {
  if (key == nullptr) return nullptr;
  auto it = handlers_.find(key);
  return it != handlers_.end() ? it->second : nullptr;
}

void ParameterEngine::setFallbackHandler(IParameter* handler) { fallback_ = handler; }

bool ParameterEngine::addPrefixHandler(const std::string& prefix, IParameter* handler) {
  if (prefix.empty() || handler == nullptr) return false;
  return prefix_handlers_.emplace(prefix, handler).second;
}

bool ParameterEngine::removePrefixHandler(const std::string& prefix) {
  return prefix_handlers_.erase(prefix) != 0;
}

IParameter* ParameterEngine::findPrefixHandler(const std::string& key) const {
  // Prefixes are few; the longest one the key starts with wins, so that a
  // narrower handler is not shadowed by a wider one.
  IParameter* best = nullptr;
  size_t bestLength = 0;
  for (const auto& entry : prefix_handlers_) {
    const std::string& prefix = entry.first;
    if (prefix.size() > bestLength && key.compare(0, prefix.size(), prefix) == 0) {
      best = entry.second;
      bestLength = prefix.size();
    }
  }
  return best;
}

void ParameterEngine::setRouters(SetRouter setRouter, GetRouter getRouter) {
  set_router_ = std::move(setRouter);
  get_router_ = std::move(getRouter);
}

bool ParameterEngine::registerPrefixHandler(PrefixRegistry* registry, const char* prefix,
                                            ParameterEngine* engine) {
  if (registry == nullptr || prefix == nullptr || *prefix == '\0' || engine == nullptr)
    return false;
  commons::MutexLock lock(&registry->mutex_);
  return registry->engines_.emplace(prefix, engine).second;
}

bool ParameterEngine::unregisterPrefixHandler(PrefixRegistry* registry, const char* prefix) {
  if (registry == nullptr || prefix == nullptr || *prefix == '\0') return false;
  commons::MutexLock lock(&registry->mutex_);
  return registry->engines_.erase(prefix) != 0;
}

}  // namespace base
}  // namespace qovix
