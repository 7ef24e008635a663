#ifndef RTMP_STREAMING_KIT_SRC_MAIN_RTMP_CONNECTION_IMPL_H_
#define RTMP_STREAMING_KIT_SRC_MAIN_RTMP_CONNECTION_IMPL_H_

// The streaming kit's connection to one RTMP server: owns the RTMP sender
// and the RTMP user, starts and stops the sender, turns its socket states
// into connection states for its observers, and passes the sender's buffer
// state to the video bitrate.
//
//   qovix_refptr<RtmpConnectionImpl> connection =
//       new ::rtc::RefCountedObject<RtmpConnectionImpl>(owner);
//   connection->initialize(audio_config, video_config);
//   connection->registerObserver(&observer);
//   connection->connect("rtmp://host/live/key");   // onConnected later
//
// Reference counted.
// Thread: the major worker runs connect, disconnect, initialize and the
// destructor; the sender calls its observer operations on the callback
// worker; observers are called on the callback worker.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "media_engine2/webrtc/rtc_base/ref_count.h"
#include "rtmp_streaming_kit/src/main/rtmp_user_impl.h"
#include "rtmp_streaming_kit/src/main/stream_configuration.h"
#include "rtmp_streaming_kit/src/main/stream_track_host.h"
#include "rtmp_streaming_kit/src/rtmp_sender/i_rtmp_sender.h"
#include "sek_sdk/src/utils/observer/observer_set.h"

namespace qovix {
namespace rtmp {

// Connection states.
constexpr int kConnectionDisconnected = 1;
constexpr int kConnectionConnected = 3;
constexpr int kConnectionReconnecting = 4;
constexpr int kConnectionFailed = 5;

struct RtmpConnectionInfo {
  int32_t state = kConnectionDisconnected;
};

// Thread: the callback worker calls it.
class IRtmpConnectionObserver {
 public:
  virtual void onConnected(const RtmpConnectionInfo& info) = 0;
  virtual void onDisconnected(const RtmpConnectionInfo& info) = 0;
  virtual void onReconnecting(const RtmpConnectionInfo& info) = 0;
  virtual void onConnectionLost(const RtmpConnectionInfo& info) = 0;
  virtual void onConnectionFailure(const RtmpConnectionInfo& info, int reason) = 0;
  virtual ~IRtmpConnectionObserver() = default;
};

class RtmpConnectionImpl : public ::rtc::RefCountInterface, public IRtmpSenderObserver {
 public:
  using SenderFactory = std::function<std::shared_ptr<IRtmpSender>()>;

  // `owner` owns the tracks. `sender_factory` empty makes RtmpSenderImpl.
  explicit RtmpConnectionImpl(IStreamTrackHost* owner, SenderFactory sender_factory = nullptr);

  // 0, or the sender's refusal of the configuration (then no sender and no
  // user are kept).
  int initialize(const AudioStreamConfiguration& audio_config,
                 const VideoStreamConfiguration& video_config);
  // The URL is never logged whole: its stream name is masked.
  int connect(const char* url);
  int disconnect();
  RtmpConnectionInfo getConnectionInfo() const { return RtmpConnectionInfo{state_.load()}; }
  // No new reference; null when initialize did not make one.
  RtmpUserImpl* getRtmpUser() { return user_.get(); }
  int registerObserver(IRtmpConnectionObserver* observer);
  int unregisterObserver(IRtmpConnectionObserver* observer);

  void onRtmpSocketStateChanged(int state) override;
  void onRtmpSenderStatisticsInfo(int band_width, int data_flow_count) override;
  void onStreamingBufferStateChanged(int state) override;

  // What initialize gave the sender.
  const RtmpSenderConfig& senderConfig() const { return sender_config_; }

 protected:
  ~RtmpConnectionImpl() override;

 private:
  IStreamTrackHost* const owner_;
  SenderFactory sender_factory_;
  std::shared_ptr<IRtmpSender> sender_;
  std::unique_ptr<RtmpUserImpl> user_;
  std::shared_ptr<commons::ObserverManager<IRtmpConnectionObserver>> observers_;
  std::atomic<int32_t> state_{kConnectionDisconnected};
  RtmpSenderConfig sender_config_;
  // Tasks posted to the major worker hold a weak reference and do nothing
  // once the connection is gone.
  std::shared_ptr<char> alive_;
};

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_MAIN_RTMP_CONNECTION_IMPL_H_
