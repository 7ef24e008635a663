#ifndef SEK_SDK_SRC_MAIN_CORE_QOVIX_SERVICE_IMPL_H_
#define SEK_SDK_SRC_MAIN_CORE_QOVIX_SERVICE_IMPL_H_

// The SDK core: the process's one service (this header) and what it makes. An
// RTC connection per channel (rtc_connection.h) holds its local user
// (local_user.h), the peers and peer manager (remote_peer.h, peer_manager.h),
// the connection's media control, network-quality observer and last-mile probe
// (connection_media_control.h, connection_network_qos.h,
// connection_lastmile_probe.h), its live stream to CDN (live_stream_impl.h) and
// the legacy event proxy (legacy_event_proxy.h). Beside them: the media node
// factory and sender nodes (media_node_factory.h, media_sender_nodes.h),
// extension control (extension_control.h), the process globals (rtc_globals.h),
// version and the C entry points (sdk_exports.h). Audio tracks and their stream
// manager are in audio/, video tracks and theirs in video/, media player
// sources in media_player/.
// Thread: the major worker owns the state; the public operations may be
// called from any thread and run there as synchronous tasks.
//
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
#include <unordered_map>

#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"
#include "sek_sdk/src/main/base_context/library_exports.h"
#include "sek_sdk/src/main/base_context/service_configuration.h"
#include "sek_sdk/src/main/core/service_track_makers.h"

struct event_base;

namespace qovix {
namespace util {
class GlobalErrorRelay;
}  // namespace util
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
struct AudioSessionConfiguration;
class IStatsObserver;
}  // namespace rtc

namespace commons {
class ILogWriter;
template <typename T>
class ObserverManager;
}  // namespace commons

namespace base {

class AudioSessionStore;
class IQovixServiceObserver;
class UserAccountClient;
class BaseContext;

// Thread: any; every change of state runs as a task on the major worker.
class QovixService : public rtc::ILocalTrackServices {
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

  // Log settings, audio session and user accounts
  // (qovix_service_accounts.cc). Any thread.
  // -2 for a null path or a size of 0; else the logger's answer (the size
  // in bytes, clamped to 128 KB .. 20 MB).
  int setLogFile(const char* file_path, unsigned int file_size);
  // The log file's level mask (the API trace bit cleared).
  int setLogFilter(unsigned int filters);
  // From now on the log lines also go to `writer` (not owned; it must stay
  // until replaced or released). 0, also when logging is not open (then
  // nothing changes).
  int setLogWriter(commons::ILogWriter* writer);
  // Stops the forwarding to a writer; always null (the writer is the
  // application's own).
  commons::ILogWriter* releaseLogWriter();
  // 0 when initialised with a base context, else -7; nothing else.
  int panic(void* exception);
  // -7 before initialisation; else the audio session store's answer.
  int setAudioSessionPreset(int scenario);
  // -7 before initialisation; else the store merges the set fields and
  // applies them.
  int setAudioSessionConfiguration(const rtc::AudioSessionConfiguration& config);
  // -7 before initialisation; -2 for null; else the stored configuration.
  int getAudioSessionConfiguration(rtc::AudioSessionConfiguration* config);
  // -2 for null; an observer registered twice is removed by two calls.
  int registerQovixServiceObserver(IQovixServiceObserver* observer);
  // -2 for null. Once it returns, the observer is never called again.
  int unregisterQovixServiceObserver(IQovixServiceObserver* observer);
  // Registers `user_account` with the access points (string user ids only);
  // the observers hear onUserAccountRegistered when its uid arrives.
  void registerLocalUserAccount(const char* app_id, const char* user_account);
  // The uid registered for the account; 0 when there is none yet.
  uint32_t getUidByUserAccount(const char* user_account);
  // The same without a trace line, for the calls' own lookups: the uid the
  // service registered for `account`, else the one a join's registration
  // got for it. Major worker.
  uint32_t knownUidOfUserAccount(const std::string& account);
  // A join registered `account` and got `uid` (0 is ignored). Major worker.
  void rememberUserAccount(const std::string& account, uint32_t uid);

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

  // Tracks, the audio device manager and the live stream
  // (qovix_service_factories.cc). Any thread, no lock. Each is null before
  // initialisation and when its preconditions fail (an audio processor for
  // local, PCM, mixed and media-player tracks; an audio device and a source
  // for recording-device tracks), and null with one log line while the layer
  // that builds it has installed no maker (service_track_makers.h). Video
  // tracks other than packet and media-player tracks start disabled.
  qovix_refptr<rtc::ILocalAudioTrack> createLocalAudioTrack() override;
  qovix_refptr<rtc::ILocalAudioTrack> createCustomAudioTrack(
      const qovix_refptr<rtc::IAudioPcmDataSender>& sender) override;
  // MIX_DISABLED passes the frames on; MIX_ENABLED mixes them locally and
  // needs the audio processor; other modes give null.
  qovix_refptr<rtc::ILocalAudioTrack> createCustomAudioTrack(
      const qovix_refptr<rtc::IAudioEncodedFrameSender>& sender, rtc::TMixMode mix_mode);
  qovix_refptr<rtc::ILocalAudioTrack> createCustomAudioTrack(
      const qovix_refptr<rtc::IMediaPacketSender>& sender);
  qovix_refptr<rtc::ILocalAudioTrack> createMediaPlayerAudioTrack(
      const qovix_refptr<rtc::IMediaPlayerSource>& player);
  qovix_refptr<rtc::ILocalAudioTrack> createRecordingDeviceAudioTrack(
      const qovix_refptr<rtc::IRecordingDeviceSource>& source) override;
  qovix_refptr<rtc::IAudioDeviceManager> createAudioDeviceManager() override;
  // Sets the capturer's capture mode from the camera capture policy first.
  qovix_refptr<rtc::ILocalVideoTrack> createCameraVideoTrack(
      const qovix_refptr<rtc::ICameraCapturer>& capturer) override;
  qovix_refptr<rtc::ILocalVideoTrack> createScreenVideoTrack(
      const qovix_refptr<rtc::IScreenCapturer>& capturer) override;
  qovix_refptr<rtc::ILocalVideoTrack> createMixedVideoTrack(
      const qovix_refptr<rtc::IVideoMixerSource>& source);
  qovix_refptr<rtc::ILocalVideoTrack> createTranscodedVideoTrack(
      const qovix_refptr<rtc::IVideoFrameTransceiver>& transceiver);
  qovix_refptr<rtc::ILocalVideoTrack> createCustomVideoTrack(
      const qovix_refptr<rtc::IVideoFrameSender>& sender) override;
  // ccMode 0 sends under congestion control, 1 without (refused for the
  // generic codec, 6); other modes give null.
  qovix_refptr<rtc::ILocalVideoTrack> createCustomVideoTrack(
      const qovix_refptr<rtc::IVideoEncodedImageSender>& sender,
      const rtc::SenderOptions& options) override;
  qovix_refptr<rtc::ILocalVideoTrack> createCustomVideoTrack(
      const qovix_refptr<rtc::IMediaPacketSender>& sender);
  qovix_refptr<rtc::ILocalVideoTrack> createMediaPlayerVideoTrack(
      const qovix_refptr<rtc::IMediaPlayerSource>& player);
  // Made also before initialisation.
  qovix_refptr<rtc::ILiveStream> createLiveStream(
      const std::shared_ptr<rtc::IRtcConnection>& connection, const char* name);

 protected:
  // Only the teardown deletes the service.
  virtual ~QovixService();

 private:
  QovixService();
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
  // The base context's service configuration flags; false before
  // initialisation.
  bool audioProcessorEnabled() const;
  bool audioDeviceEnabled() const;
  // Logs, once per service and kind, that nothing builds that kind yet.
  void reportMissingMaker(int kind, const char* what);
  // What every new video track of the factories gets: its default encoder
  // settings, the creation line (unless null) and a disabled start.
  void finishVideoTrack(const qovix_refptr<rtc::ILocalVideoTrack>& track,
                        const char* creation_line);
  void applyCameraCapturePolicy(const qovix_refptr<rtc::ICameraCapturer>& capturer);

  std::unique_ptr<BaseContext> base_context_;
  std::atomic<bool> initialized_{false};
  std::atomic<bool> initializing_{false};
  std::atomic<int> ref_count_{0};
  ::rtc::scoped_refptr<rtc::IMediaNodeFactory> media_node_factory_;
  std::unique_ptr<rtc::IConfigService> config_service_;
  rtc::IExtensionControl* extension_control_ = nullptr;
  std::function<void(rtc::IExtensionControl*)> extension_control_release_;
  std::shared_ptr<rtc::IPresetIpManager> preset_ip_manager_;
  // The encoders' remote tuning over config_service_, installed with it.
  std::shared_ptr<void> video_tuning_;
  std::unique_ptr<rtc::IStatsObserver> counter_reporter_;
  std::unique_ptr<rtc::IReportEventListener> event_reporter_;
  // The process's global error relay, held (and subscribed to the event
  // bus) from initialisation to release.
  std::shared_ptr<util::GlobalErrorRelay> error_relay_;
  std::atomic<bool> use_string_uid_{false};
  std::atomic<uint32_t> next_conn_id_{0};
  // One bit per maker kind already reported missing.
  std::atomic<uint32_t> missing_makers_logged_{0};
  struct RegisteredConnection {
    std::weak_ptr<rtc::IRtcConnection> connection;
    bool recordingOrPlayout = false;
  };
  // Major worker only.
  std::map<uint32_t, RegisteredConnection> connections_;
  // Made on the first registration; major worker only.
  std::unique_ptr<UserAccountClient> user_account_client_;
  std::string account_sid_;
  // Accounts the joins registered, with their uids; major worker only.
  std::unordered_map<std::string, uint32_t> joined_accounts_;
  // Made with the service.
  const std::shared_ptr<commons::ObserverManager<IQovixServiceObserver>> observers_;
};

}  // namespace base
}  // namespace qovix

extern "C" {
// The process's service, made on first use; the same pointer for every
// caller until the last release() tears it down. Adds no reference.
QOVIX_EXPORT qovix::base::QovixService* createQovixService();
}

#endif  // SEK_SDK_SRC_MAIN_CORE_QOVIX_SERVICE_IMPL_H_
