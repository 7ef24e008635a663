#ifndef RTMP_STREAMING_KIT_SRC_MAIN_RTMP_USER_IMPL_H_
#define RTMP_STREAMING_KIT_SRC_MAIN_RTMP_USER_IMPL_H_

// The publishing side of one RTMP connection: holds the stream
// configurations, owns the audio and video stream managers built over the
// connection's sender, publishes at most one audio and one video track and
// tells its observers whether publishing succeeded.
//
// Owned by the connection.
// Thread: the major worker runs every state-changing operation as a task
// (inline when called there); observer notifications run on the callback
// worker.

#include <memory>

#include "rtmp_streaming_kit/src/main/audio_stream_manager.h"
#include "rtmp_streaming_kit/src/main/stream_configuration.h"
#include "rtmp_streaming_kit/src/main/stream_track_host.h"
#include "rtmp_streaming_kit/src/main/video_stream_manager.h"
#include "rtmp_streaming_kit/src/rtmp_sender/i_rtmp_sender.h"
#include "sek_sdk/src/utils/observer/observer_set.h"

namespace qovix {
namespace rtmp {

// Thread: the callback worker calls it.
class IRtmpUserObserver {
 public:
  virtual ~IRtmpUserObserver() = default;
  virtual void onAudioTrackPublishSuccess(qovix_refptr<rtc::ILocalAudioTrack> track) = 0;
  virtual void onAudioTrackPublicationFailure(qovix_refptr<rtc::ILocalAudioTrack> track,
                                              int error) = 0;
  virtual void onVideoTrackPublishSuccess(qovix_refptr<rtc::ILocalVideoTrack> track) = 0;
  virtual void onVideoTrackPublicationFailure(qovix_refptr<rtc::ILocalVideoTrack> track,
                                              int error) = 0;
};

class RtmpUserImpl {
 public:
  // `owner` owns the tracks; `sender` is the connection's.
  RtmpUserImpl(IStreamTrackHost* owner, std::shared_ptr<IRtmpSender> sender);
  ~RtmpUserImpl();
  RtmpUserImpl(const RtmpUserImpl&) = delete;
  RtmpUserImpl& operator=(const RtmpUserImpl&) = delete;

  int setAudioStreamConfiguration(const AudioStreamConfiguration& config);
  int setVideoStreamConfiguration(const VideoStreamConfiguration& config);
  int publishAudio(qovix_refptr<rtc::ILocalAudioTrack> track);
  int unpublishAudio(qovix_refptr<rtc::ILocalAudioTrack> track);
  int publishVideo(qovix_refptr<rtc::ILocalVideoTrack> track);
  int unpublishVideo(qovix_refptr<rtc::ILocalVideoTrack> track);
  int registerRtmpUserObserver(IRtmpUserObserver* observer);
  int unregisteRtmpUserObserver(IRtmpUserObserver* observer);
  int registerAudioFrameObserver(IStreamAudioFrameObserver* observer);
  void unregisterAudioFrameObserver(IStreamAudioFrameObserver* observer);
  int registerVideoFrameObserver(IStreamVideoFrameObserver* observer);
  void unregisterVideoFrameObserver(IStreamVideoFrameObserver* observer);
  int snapshot(ISnapshotCallback* callback);
  int adjustRecordingSignalVolume(int volume);
  int setAudioEnabled(int type, bool enabled);
  int setVideoEnabled(int type, bool enabled);

  // Major worker: the sender's buffer state, for the video bitrate.
  void onStreamingBufferState(int state);
  // Major worker: the next published video frame becomes a key frame.
  void requestKeyFrame();

  const AudioStreamConfiguration& audioConfig() const { return audio_config_; }
  const VideoStreamConfiguration& videoConfig() const { return video_config_; }
  RtmpAudioStreamManager* audioManager() { return audio_manager_.get(); }
  RtmpVideoStreamManager* videoManager() { return video_manager_.get(); }

 private:
  AudioStreamConfiguration audio_config_;
  VideoStreamConfiguration video_config_;
  std::shared_ptr<commons::ObserverManager<IRtmpUserObserver>> observers_;
  bool audio_published_ = false;
  bool video_published_ = false;
  std::unique_ptr<RtmpAudioStreamManager> audio_manager_;
  std::unique_ptr<RtmpVideoStreamManager> video_manager_;
};

// Runs `task` on the major worker and answers its result; inline when
// called there, -7 when the runtime is not running.
int runOnMajor(const std::function<int()>& task);

}  // namespace rtmp
}  // namespace qovix

#endif  // RTMP_STREAMING_KIT_SRC_MAIN_RTMP_USER_IMPL_H_
