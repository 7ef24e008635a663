#ifndef SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_REMOTE_TRACK_H_
#define SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_REMOTE_TRACK_H_

// The receiving end of one remote user's audio stream on a connection.
// Attaching asks the audio processor node for a receive stream, starts it
// and counts it as a local-playback user; detaching gives it up. State
// changes go to the track's TrackStateLog for the stream manager's poll:
// 1 on attach, 2 when a statistics query first sees packets, 0 on detach.
// Volume and filters are not available: those operations answer -4 or
// false.
//
//   auto track = ::rtc::scoped_refptr<RemoteAudioTrackImpl>(
//       new ::rtc::RefCountedObject<RemoteAudioTrackImpl>(processor_node, true));
//   track->attach(local_uid, remote_ssrc, codec, "qovix_avsync_42", rtcp_transport, 0);
//
// Thread: the major worker runs attach, detach, statistics and registrations
// as synchronous tasks; packet receivers are called on "RemotePipeLineWorker".

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sek_sdk/src/engine_adapter/base/audio_track_engine.h"
#include "sek_sdk/src/main/core/audio/track_state_log.h"
#include "sek_sdk/src/main/core/media_node_interfaces.h"

namespace webrtc {
class Transport;
}  // namespace webrtc

namespace qovix {
namespace rtc {

class MediaPacketObserverWrapper;

class RemoteAudioTrackImpl : public IRemoteAudioTrack {
 public:
  static constexpr const char* kTag = "[RAT]";
  static constexpr const char* kWorkerName = "RemotePipeLineWorker";

  RemoteAudioTrackImpl(std::shared_ptr<IAudioProcessorNode> processor, bool remote_peer_flag);
  RemoteAudioTrackImpl(const RemoteAudioTrackImpl&) = delete;
  RemoteAudioTrackImpl& operator=(const RemoteAudioTrackImpl&) = delete;

  int adjustPlayoutVolume(int volume) override;
  int getPlayoutVolume(int* volume) override;
  bool addAudioFilter(const qovix_refptr<IAudioFilter>& filter, int position) override;
  bool removeAudioFilter(const qovix_refptr<IAudioFilter>& filter, int position) override;
  qovix_refptr<IAudioFilter> getAudioFilter(const char* name) const override;
  bool addAudioSink(const qovix_refptr<IAudioSinkBase>& sink, const AudioSinkWants& wants) override;
  bool removeAudioSink(const qovix_refptr<IAudioSinkBase>& sink) override;
  bool getStatistics(RemoteAudioTrackStats& stats) override;
  REMOTE_AUDIO_STATE getState() override;
  int registerMediaPacketReceiver(IMediaPacketObserver* receiver) override;
  int unregisterMediaPacketReceiver(IMediaPacketObserver* receiver) override;

  // Called by the audio stream manager.
  bool attach(uint32_t local_ssrc, uint32_t remote_ssrc, uint8_t codec,
              const std::string& sync_group, webrtc::Transport* rtcp_transport, int recv_type);
  bool detach(int reason);
  bool setReceiveAudioSink(IAudioFrameSink* sink);

  TrackStateLog& stateLog() { return state_log_; }
  RemoteAudioTrackStats& reportedStatistics() { return reported_stats_; }
  uint32_t localSsrc() const { return local_ssrc_; }
  uint32_t remoteSsrc() const { return remote_ssrc_; }
  bool hasReceiveStream() const { return stream_.load() != nullptr; }
  // Whether the statistics have seen a packet since the last attach (major
  // worker): until then the track is still starting.
  bool packetsSeen() const { return packets_received_ != 0; }

 protected:
  ~RemoteAudioTrackImpl() override;

 private:
  class PacketForwarder;

  void hangObserver(bool on);

  TrackStateLog state_log_;
  std::shared_ptr<IAudioProcessorNode> processor_;
  std::atomic<IAudioReceiveStreamControl*> stream_{nullptr};
  std::unique_ptr<MediaPacketObserverWrapper> packet_observer_;
  std::unique_ptr<PacketForwarder> forwarder_;
  uint32_t packets_received_ = 0;
  int32_t last_audio_level_ = 0;
  const bool remote_peer_flag_;
  RemoteAudioTrackStats reported_stats_;
  uint32_t local_ssrc_ = 0;
  uint32_t remote_ssrc_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_AUDIO_AUDIO_REMOTE_TRACK_H_
