#ifndef SEK_SDK_SRC_MAIN_CONFIG_CONFIG_ENGINE_H_
#define SEK_SDK_SRC_MAIN_CONFIG_CONFIG_ENGINE_H_

// The SDK's run-time parameters: the engine that routes JSON settings by key
// (this header), the typed parameters a component declares (parameter.h,
// parameter_items.h, parameter_helper.h) and the JSON key handlers
// (json_key_handler.h). The operator's deployment settings, which the
// protocol clients below read, are in utils/net/deployment/.
//
// The parameter engine: run-time settings arrive as a JSON object of key to
// value and each member goes to the handler that owns its key; a JSON array
// of keys is answered with an object of current values.
//
//   ParameterEngine engine;
//   IParameter* timeout = engine.createParameter("rtc.join_timeout", kParameterInt,
//   kParameterPlain); engine.setParameters("{\"rtc.join_timeout\": 3000}");   // 0
//   commons::JsonDocument values;
//   engine.getParameters("[\"rtc.join_timeout\"]", values);  // {"rtc.join_timeout":3000}
//   timeout->release();
//
// A set looks a key up in this order: the exact key, the fallback handler,
// then the longest registered prefix the key starts with. A value no handler
// takes can be kept pending (only for keys with a dot) and is handed to the
// handler that registers for its key later.
//
// Thread: the engine has no lock; it is used on one thread. An engine bound
// with bindToWorker() runs routed sets and gets on that worker.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "sek_sdk/src/main/config/parameter.h"
#include "sek_sdk/src/utils/json/json_document.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace base {

// Results of parameter sets and gets.
constexpr int kParameterOk = 0;
constexpr int kParameterEmptyDocument = -1;
constexpr int kParameterWrongKind = -2;
constexpr int kParameterNotTaken = -4;
constexpr int kParameterPending = -20;

class ParameterEngine;

// Engines by key prefix, shared by a process.
// Thread: any.
class PrefixRegistry {
 public:
  ParameterEngine* find(const std::string& prefix) const;

 private:
  friend class ParameterEngine;
  mutable commons::Mutex mutex_;
  std::unordered_map<std::string, ParameterEngine*> engines_ GUARDED_BY(mutex_);
};

class ParameterEngine {
 public:
  // Carries a set onto the engine's worker; the answer is the set's result.
  using SetRouter = std::function<int(const commons::JsonDocument& document)>;
  // Carries a get onto the engine's worker; answers 0 with `output` filled,
  // or the worker's failure code.
  using GetRouter =
      std::function<int(const commons::JsonDocument& keys, commons::JsonDocument& output)>;

  ParameterEngine();
  ParameterEngine(const ParameterEngine&) = delete;
  ParameterEngine& operator=(const ParameterEngine&) = delete;

  // Makes an item of `type` and `kind` registered under `key`, with the value
  // 0, false, 0.0, the empty text or no JSON until a set arrives. Null when
  // the key is null, empty or taken, or the type or kind is unknown. The
  // caller owns the item (release()) and must release it before the engine.
  virtual IParameter* createParameter(const char* key, ParameterType type, ParameterKind kind);
  // findParameter(), with a warning in the log when the key has no handler.
  virtual IParameter* getParameter(const char* key);
  // Parses `text` and sets it with no sink, not keeping unmatched keys and
  // without logging the document first. -2 for null text or text that is not
  // a JSON object; otherwise as the document form.
  virtual int setParameters(const char* text);
  // Handlers are not destroyed: they belong to whoever registered them.
  virtual ~ParameterEngine();

  // Sets each member of `document` in order and answers the last member's
  // result (-1 for an object without members, -2 when `document` is not an
  // object). A member no handler takes (-4, with `keepUnmatched`) or that its
  // handler wants kept (-20) is stored pending when its key has a dot and
  // gives -20; every other result is reported to `sink`, which is kept quiet
  // or not as `quiet` says for the duration. Unless `quiet`, the document is
  // logged first. Values of keys that hold secrets are masked in the log.
  int setParameters(IParameterResultSink* sink, const commons::JsonDocument& document,
                    bool keepUnmatched, bool quiet);
  // Answers a JSON array of keys (each optionally "key:argument") with an
  // object of their values. -2 when `text` is not a JSON array.
  int getParameters(const char* text, commons::JsonDocument& output);
  // Fills `output` with one member per answered key of `keys`; keys without
  // a handler, and elements that are not non-empty strings, are skipped.
  // Always 0.
  int collectParameters(const commons::JsonDocument& keys, commons::JsonDocument& output);

  // A set from a caller on any thread: goes through the set router when the
  // engine is bound to a worker, else straight to setParameters() without
  // sink, not keeping unmatched keys, quietly. -2 for null text or text that
  // is not JSON.
  int routeSet(const char* text);
  // A get from a caller on any thread: `text` must be a non-empty JSON array
  // (else -2); goes through the get router when bound, else
  // collectParameters().
  int routeGet(const char* text, commons::JsonDocument& output);

  // False for a null handler, an empty key or a key already registered. A
  // value pending for `key` is handed to the handler at once and dropped
  // from the pending values when the handler answers 0.
  bool registerParameter(const std::string& key, IParameter* handler);
  // True when `key` had a handler; the handler is not destroyed.
  bool unregisterParameter(const std::string& key);
  // The handler registered for exactly `key`; null when none or for null.
  IParameter* findParameter(const char* key) const;
  // The handler asked for keys that have no handler of their own; null
  // clears it. Not owned.
  void setFallbackHandler(IParameter* handler);
  // The handler of every key that starts with `prefix` (when no exact key
  // or fallback takes it). False for an empty prefix, a null handler or a
  // prefix already present.
  bool addPrefixHandler(const std::string& prefix, IParameter* handler);
  bool removePrefixHandler(const std::string& prefix);

  // Installs (or, with empty callables, removes) the routers; see
  // bindToWorker().
  void setRouters(SetRouter setRouter, GetRouter getRouter);
  // Lets tasks queued for this engine find out that it is gone.
  std::weak_ptr<void> lifetimeToken() const { return lifetime_; }

  // Whether a value for `key` waits for its handler.
  bool hasPendingValue(const std::string& key) const { return pending_.count(key) != 0; }
  size_t pendingCount() const { return pending_.size(); }

  // Registers `engine` in `registry` under `prefix`. False for a null
  // registry, prefix or engine, an empty prefix or a prefix already present.
  static bool registerPrefixHandler(PrefixRegistry* registry, const char* prefix,
                                    ParameterEngine* engine);
  // True when `prefix` was registered.
  static bool unregisterPrefixHandler(PrefixRegistry* registry, const char* prefix);

 private:
  IParameter* findPrefixHandler(const std::string& key) const;
  // The handler's answer for one member: exact key, fallback, prefix.
  int applyMember(const char* key, const commons::JsonDocument& value);

  std::unordered_map<std::string, IParameter*> handlers_;
  std::map<std::string, IParameter*> prefix_handlers_;
  IParameter* fallback_ = nullptr;
  // Values waiting for their handler, by exact key; a later value replaces
  // an earlier one.
  std::unordered_map<std::string, commons::JsonDocument> pending_;
  SetRouter set_router_;
  GetRouter get_router_;
  std::shared_ptr<int> lifetime_;
};

// How long a routed get waits for the worker by default.
constexpr int kRoutedGetTimeoutMs = 10000;

// Makes `engine` run every routed set and get on `worker`: a set is copied
// into a task and waited for without limit, then applied with `sink`, not
// keeping unmatched keys and with `quiet`; a get is copied into a task and
// waited for at most `getTimeoutMs`, answering the wait's failure code when
// it expires. A late get task answers into its own document, never into the
// caller's. The engine must be used and destroyed on `worker`.
void bindToWorker(ParameterEngine* engine, const std::shared_ptr<commons::BaseWorker>& worker,
                  IParameterResultSink* sink, bool quiet, int getTimeoutMs = kRoutedGetTimeoutMs);

// The document as compact text for the log, passed through redactForLog():
// the values of members whose names hold a secret are masked at any depth (a
// key or password: "****"; a token, ticket or id: first character, "****",
// last character), and URLs lose their user part, query and stream name.
std::string parametersForLog(const commons::JsonDocument& document);

}  // namespace base
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CONFIG_CONFIG_ENGINE_H_
