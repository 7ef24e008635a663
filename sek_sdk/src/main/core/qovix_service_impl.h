#ifndef SEK_SDK_SRC_MAIN_CORE_QOVIX_SERVICE_IMPL_H_
#define SEK_SDK_SRC_MAIN_CORE_QOVIX_SERVICE_IMPL_H_

// The one service object of the process. createQovixService() makes it on
// first use; initialize()/initializeEx() set up what connections and tracks
// need (log files, base context, configuration services, extension control,
// media node factory, reporters and the media engine), each call taking one
// reference; release() gives one back, and the last one tears the service
// down, after which createQovixService() makes a fresh one.
//
//   QovixService* service = createQovixService();
//   QovixServiceConfiguration config;
//   config.appId = "my-app";
//   if (service->initialize(config) == 0) { ... }
//   service->release();

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/main/library_exports.h"
#include "sek_sdk/src/main/service_configuration.h"

struct event_base;

namespace qovix {
namespace rtc {
class DiagnosticService;
class IConfigService;
class IExtensionControl;
class IMediaNodeFactory;
class IPresetIpManager;
class IRtcConnection;
class IReportEventListener;
struct RtcConnectionConfiguration;
struct RtcConnectionConfigurationEx;
class IStatsObserver;
}  // namespace rtc

namespace base {

class AudioSessionStore;
class BaseContext;

// Any thread: every change of state runs as a task on the major worker.
class QovixService {
 public:
  // What createQovixService() does: builds the process globals on first use
  // and returns the service, making it when there is none. Adds no
  // reference; null only when the creation could not run.
  static QovixService* create();
  // The service, or null when there is none; never makes one.
  static QovixService* getInstance();
  // Writes the SDK's two version lines.
  static void logSdkVersion();

  // initializeEx() with engine type 0, bitrates 0/300000/22800000 and the
  // global area.
  virtual int initialize(const QovixServiceConfiguration& config);
  // Gives back one reference; the last one tears the service down (0). A
  // release that finds no reference (the service was never initialised)
  // tears it down as well.
  virtual int release();
  // Takes one reference whatever the outcome. 0 on success or when already
  // initialised; -3 while another call initialises (or when the base context
  // fails); -21 without an IO engine; -2 when no application context can be
  // had; otherwise the media engine's error. A failed call leaves nothing
  // set up, so a later call starts afresh.
  virtual int initializeEx(const QovixServiceConfigEx& config);

  virtual BaseContext* getBaseContext() const;
  virtual rtc::IConfigService* getConfigService() const;
  virtual rtc::IExtensionControl* getExtensionControl() const;
  // The base context's application id; "" before initialisation.
  virtual const std::string& getAppId() const;
  virtual AudioSessionStore* getAudioSessionStore() const;
  virtual void setUseStringUid(bool enabled);
  virtual bool getUseStringUid() const;
  virtual std::shared_ptr<rtc::DiagnosticService> getDiagnosticService() const;
  // Taken on the major worker.
  virtual std::shared_ptr<rtc::IPresetIpManager> getPresetIpManager();
  // The event loop of the major worker's IO engine.
  virtual struct event_base* getMajorEventBase() const;

  // Connections: null before initialisation. Ids count 0, 1, 2... for the
  // service's life; each connection is registered under its id and leaves
  // the registry when it is destroyed. Any thread.
  virtual std::shared_ptr<rtc::IRtcConnection> createRtcConnection(
      const rtc::RtcConnectionConfiguration& config);
  virtual std::shared_ptr<rtc::IRtcConnection> createRtcConnectionEx(
      const rtc::RtcConnectionConfigurationEx& config);
  // The registry, kept on the major worker. register: -2 for a null
  // connection, -1 (and a warning) for an id already there; unregister: -1
  // (and a warning) for an unknown id.
  int registerConnection(uint32_t conn_id, const std::shared_ptr<rtc::IRtcConnection>& connection,
                         bool recording_or_playout);
  int unregisterConnection(uint32_t conn_id);
  // The first registered connection, in id order, whose recording-or-playout
  // flag equals `enabled`; a connection already being destroyed is never
  // handed out again.
  std::shared_ptr<rtc::IRtcConnection> findConnectionByRecordingOrPlayout(bool enabled);
  uint32_t nextConnectionId() const { return next_conn_id_.load(); }

  bool isInitialized() const { return initialized_.load(); }
  int referenceCount() const { return ref_count_.load(); }
  ::rtc::scoped_refptr<rtc::IMediaNodeFactory> getMediaNodeFactory() const;
  // A new media node factory holding the caller's reference once the
  // service is initialised; null before.
  ::rtc::scoped_refptr<rtc::IMediaNodeFactory> createMediaNodeFactory();

 protected:
  // Only the teardown deletes the service.
  virtual ~QovixService();

 private:
  QovixService() = default;
  QovixService(const QovixService&) = delete;
  QovixService& operator=(const QovixService&) = delete;

  // Tasks on the major worker.
  int initializeTask(const QovixServiceConfigEx& config);
  int startTask();
  int teardownTask();
  // Undoes what a failed initialisation task made.
  void rollBackInitialization();
  // Removes the reporters and releases the configuration services and the
  // extension control.
  void releaseServiceMembers();
  void releaseExtensionControl();
  std::shared_ptr<rtc::IRtcConnection> makeConnection(
      const rtc::RtcConnectionConfigurationEx& config, bool extended);

  std::unique_ptr<BaseContext> base_context_;
  std::atomic<bool> initialized_{false};
  std::atomic<bool> initializing_{false};
  std::atomic<int> ref_count_{0};
  ::rtc::scoped_refptr<rtc::IMediaNodeFactory> media_node_factory_;
  std::unique_ptr<rtc::IConfigService> config_service_;
  rtc::IExtensionControl* extension_control_ = nullptr;
  std::function<void(rtc::IExtensionControl*)> extension_control_release_;
  std::shared_ptr<rtc::IPresetIpManager> preset_ip_manager_;
  std::unique_ptr<rtc::IStatsObserver> counter_reporter_;
  std::unique_ptr<rtc::IReportEventListener> event_reporter_;
  std::atomic<bool> use_string_uid_{false};
  std::atomic<uint32_t> next_conn_id_{0};
  struct RegisteredConnection {
    std::weak_ptr<rtc::IRtcConnection> connection;
    bool recordingOrPlayout = false;
  };
  // Major worker only.
  std::map<uint32_t, RegisteredConnection> connections_;
};

}  // namespace base
}  // namespace qovix

extern "C" {
// The process's service, made on first use; the same pointer for every
// caller until the last release() tears it down. Adds no reference.
QOVIX_EXPORT qovix::base::QovixService* createQovixService();
}

#endif  // SEK_SDK_SRC_MAIN_CORE_QOVIX_SERVICE_IMPL_H_
