#ifndef SEK_SDK_SRC_MAIN_BASE_CONTEXT_CONNECTION_CONTEXT_H_
#define SEK_SDK_SRC_MAIN_BASE_CONTEXT_CONNECTION_CONTEXT_H_

// What ties one RTC connection's call engine to the process: the base
// context, the major worker, the connection's parameter engine (registered
// for "rtc." in the base context's prefix registry), its notification object
// and its call context.
//
//   ConnectionContext context;
//   context.init(base_context, config);   // engine bound to the major worker
//   context.createCallContext();
//   ...
//   context.teardown();
//
// Thread: the major worker owns it; every operation runs there.

#include <cstdint>
#include <memory>

#include "sek_sdk_private/src/call_engine/call_services.h"

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons

namespace base {
class BaseContext;
class ParameterEngine;
}  // namespace base

namespace rtc {

class CallContext;
class IReportService;
class IRtcEngineEventHandler;
class RtcEngineNotification;

// The fields of the connection's engine record that the context reads.
struct ConnectionContextConfig {
  // The handler the notification builds its event handler over; null: no
  // events leave the notification.
  IRtcEngineEventHandler* eventTarget = nullptr;
  // The target takes packed records (onEvent) before typed callbacks.
  bool targetFlag = false;
  // The target takes the text user id forms of the typed callbacks.
  bool handlerFlag = true;
  uint32_t connectionId = 0;
  // The SDK's text of an error code (the call context's error signal
  // carries it); null gives "".
  const char* (*errorText)(int code) = nullptr;
};

class ConnectionContext {
 public:
  ConnectionContext();
  // Tears down what init built, if teardown() did not run.
  ~ConnectionContext();
  ConnectionContext(const ConnectionContext&) = delete;
  ConnectionContext& operator=(const ConnectionContext&) = delete;

  // Builds the engine and the notification, binds the engine to the major
  // worker (quiet, the notification as result sink) and registers it for
  // "rtc." unless another context holds that prefix.
  void init(base::BaseContext* base_context, const ConnectionContextConfig& config);
  // Makes a new call context over the engine, destroying the one held, and
  // wires the notification to its signals.
  void createCallContext();
  // The same with the services the call takes from the process.
  void createCallContext(CallServices services);
  void releaseCallContext();
  // Removes "rtc." (only when this context registered it), destroys the
  // notification, the call context and the engine, and lets the worker go.
  void teardown();

  // The base context's report service; null while it has none.
  IReportService* getReportService() const;

  base::BaseContext* baseContext() const { return base_context_; }
  const std::shared_ptr<commons::BaseWorker>& worker() const { return worker_; }
  base::ParameterEngine* parameterEngine() const { return engine_.get(); }
  RtcEngineNotification* notification() const { return notification_.get(); }
  CallContext* callContext() const { return call_context_.get(); }
  int32_t externalEncryption() const { return external_encryption_; }
  void setExternalEncryption(int32_t value);
  uint32_t connectionId() const { return connection_id_; }
  const char* errorText(int code) const;
  // Whether this context holds "rtc." in the prefix registry.
  bool registeredPrefix() const { return registered_prefix_; }

 private:
  base::BaseContext* base_context_ = nullptr;
  std::shared_ptr<commons::BaseWorker> worker_;
  std::unique_ptr<base::ParameterEngine> engine_;
  std::unique_ptr<CallContext> call_context_;
  std::unique_ptr<RtcEngineNotification> notification_;
  int32_t external_encryption_ = 0;
  uint32_t connection_id_ = 0;
  const char* (*error_text_)(int code) = nullptr;
  bool registered_prefix_ = false;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_BASE_CONTEXT_CONNECTION_CONTEXT_H_
