#include "rtmp_streaming_kit/src/main/low_level_sdk_api.h"

#include <utility>

#include "rtmp_streaming_kit/src/main/rtmp_user_impl.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace streaming {
namespace {

constexpr char kTag[] = "[LowLevelSdk]";
constexpr int kNotReady = -7;
constexpr int kNoTrack = -8;

using rtmp::AUDIO_TYPE_CUSTOM;
using rtmp::AUDIO_TYPE_RECORDING;
using rtmp::VIDEO_TYPE_CAMERA;
using rtmp::VIDEO_TYPE_CUSTOM;
using rtmp::VIDEO_TYPE_SCREEN;

}  // namespace

LowLevelSdk::LowLevelSdk(LowLevelSdkOptions options) : options_(std::move(options)) {}

LowLevelSdk::~LowLevelSdk() {
  // release() normally ran; a failed init leaves a connection-less object.
  if (initialized_ || connection_) release();
}

bool LowLevelSdk::checkReady(const char* name) const {
  if (initialized_ && connection_ && rtmp_user_ != nullptr) return true;
  commons::log(commons::kLogError, "%s %s failed: not initialized!", kTag, name);
  return false;
}

int LowLevelSdk::init(void* context, bool enable_audio, bool enable_video,
                      const AudioStreamConfiguration& audio_config,
                      const VideoStreamConfiguration& video_config) {
  commons::log(commons::kLogInfo, "%s init", kTag);
  if (initialized_) {
    commons::log(commons::kLogError, "%s already initialized", kTag);
    return 0;
  }
  audio_config_ = audio_config;
  video_config_ = video_config;
  commons::log(commons::kLogInfo,
               "%s initialize, ctx: %p enable audio: %d, enable video: %d (%dx%d@%d|%d|%d,mirror "
               "%d, hw %d)",
               kTag, context, enable_audio, enable_video, video_config.width, video_config.height,
               video_config.framerate, video_config.bitrate, video_config.orientationMode,
               video_config.mirrorMode, video_config.videoEncodingMode);
  int result = rtmp::runOnMajor([&] {
    connection_ =
        new ::rtc::RefCountedObject<rtmp::RtmpConnectionImpl>(this, options_.senderFactory);
    connection_->initialize(audio_config_, video_config_);
    rtmp_user_ = connection_->getRtmpUser();
    return 0;
  });
  video_sources_ = 0;
  audio_sources_ = 0;
  if (result == 0 && rtmp_user_ != nullptr) {
    initialized_ = true;
    return 0;
  }
  if (result == 0) commons::log(commons::kLogError, "%s failed to get rtmp user", kTag);
  commons::log(commons::kLogInfo, "%s cleanup sdk base", kTag);
  rtmp_user_ = nullptr;
  rtmp::runOnMajor([&] {
    connection_ = nullptr;
    return 0;
  });
  return -1;
}

void LowLevelSdk::release() {
  commons::log(commons::kLogInfo, "%s %s", kTag, "release");
  {
    commons::MutexLock lock(&push_mutex_);
    push_open_ = false;
    while (pushes_in_flight_ > 0) push_done_.wait(push_mutex_);
  }
  rtmp::runOnMajor([&] {
    cleanup();
    return 0;
  });
}

void LowLevelSdk::cleanup() {
  if (initialized_) {
    commons::log(commons::kLogInfo, "%s cleanup local audio track", kTag);
    if (recording_audio_track_) setAudioEnabled(AUDIO_TYPE_RECORDING, false);
    if (audioTrack(AUDIO_TYPE_CUSTOM)) setAudioEnabled(AUDIO_TYPE_CUSTOM, false);
    for (int type : {VIDEO_TYPE_CAMERA, VIDEO_TYPE_SCREEN, VIDEO_TYPE_CUSTOM}) {
      if (videoTrack(type)) setVideoEnabled(type, false);
    }
  }
  initialized_ = false;
  commons::log(commons::kLogInfo, "%s cleanup sdk base", kTag);
  video_sinks_.clear();
  video_filters_.clear();
  recording_audio_track_ = nullptr;
  camera_video_track_ = nullptr;
  screen_video_track_ = nullptr;
  {
    commons::MutexLock lock(&push_mutex_);
    custom_audio_track_ = nullptr;
    custom_video_track_ = nullptr;
  }
  rtmp_user_ = nullptr;
  connection_ = nullptr;
}

int LowLevelSdk::registerConnectionObserver(rtmp::IRtmpConnectionObserver* observer) {
  return connection_ ? connection_->registerObserver(observer) : kNotReady;
}

int LowLevelSdk::unregisterConnectionObserver(rtmp::IRtmpConnectionObserver* observer) {
  return connection_ ? connection_->unregisterObserver(observer) : kNotReady;
}

int LowLevelSdk::connect(const char* url) {
  return connection_ ? connection_->connect(url) : kNotReady;
}

int LowLevelSdk::disconnect() { return connection_ ? connection_->disconnect() : kNotReady; }

int LowLevelSdk::setAudioStreamConfiguration(const AudioStreamConfiguration& config) {
  return rtmp_user_ ? rtmp_user_->setAudioStreamConfiguration(config) : kNotReady;
}

int LowLevelSdk::setVideoStreamConfiguration(const VideoStreamConfiguration& config) {
  if (!rtmp_user_) return kNotReady;
  video_config_ = config;
  return rtmp_user_->setVideoStreamConfiguration(config);
}

int LowLevelSdk::registerRtmpUserObserver(rtmp::IRtmpUserObserver* observer) {
  return rtmp_user_ ? rtmp_user_->registerRtmpUserObserver(observer) : kNotReady;
}

int LowLevelSdk::unregisterRtmpUserObserver(rtmp::IRtmpUserObserver* observer) {
  return rtmp_user_ ? rtmp_user_->unregisteRtmpUserObserver(observer) : kNotReady;
}

int LowLevelSdk::registerAudioFrameObserver(rtmp::IStreamAudioFrameObserver* observer) {
  if (!checkReady("registerAudioFrameObserver")) return kNotReady;
  return rtmp_user_->registerAudioFrameObserver(observer);
}

int LowLevelSdk::unregisterAudioFrameObserver(rtmp::IStreamAudioFrameObserver* observer) {
  if (!checkReady("unregisterAudioFrameObserver")) return kNotReady;
  rtmp_user_->unregisterAudioFrameObserver(observer);
  return 0;
}

int LowLevelSdk::registerVideoFrameObserver(rtmp::IStreamVideoFrameObserver* observer) {
  if (!checkReady("registerVideoFrameObserver")) return kNotReady;
  return rtmp_user_->registerVideoFrameObserver(observer);
}

int LowLevelSdk::unregisterVideoFrameObserver(rtmp::IStreamVideoFrameObserver* observer) {
  if (!checkReady("unregisterVideoFrameObserver")) return kNotReady;
  rtmp_user_->unregisterVideoFrameObserver(observer);
  return 0;
}

int LowLevelSdk::adjustRecordingSignalVolume(int volume) {
  if (!checkReady("adjustRecordingSignalVolume")) return kNotReady;
  return rtmp_user_->adjustRecordingSignalVolume(volume);
}

int LowLevelSdk::setLogFile(const char* path) {
  if (!checkReady("setLogFile")) return kNotReady;
  int result = -2;
  if (path != nullptr) {
    commons::setLogFile(path, log_file_size_);
    result = 0;
  }
  commons::log(commons::kLogInfo, "%s %s ret: %d", kTag, "setLogFile", result);
  return result;
}

int LowLevelSdk::setLogFilter(unsigned int filter) {
  if (!checkReady("setLogFilter")) return kNotReady;
  commons::setLogFilter(filter);
  commons::log(commons::kLogInfo, "%s %s ret: %d", kTag, "setLogFilter", 0);
  return 0;
}

int LowLevelSdk::setLogFileSize(unsigned int size_kb) {
  if (!checkReady("setLogFileSize")) return kNotReady;
  log_file_size_ = (size_kb & 0xFFFFFF) * 1024;
  commons::setLogFileSize(log_file_size_ / 1024);
  commons::log(commons::kLogInfo, "%s %s ret: %d", kTag, "setLogFileSize", 0);
  return 0;
}

void LowLevelSdk::setVideoSourceEnabled(int bits, bool on) {
  if (on) {
    video_sources_.fetch_or(bits);
  } else {
    video_sources_.fetch_and(~bits);
  }
}

void LowLevelSdk::setAudioSourceEnabled(int bits, bool on) {
  if (on) {
    audio_sources_.fetch_or(bits);
  } else {
    audio_sources_.fetch_and(~bits);
  }
}

bool LowLevelSdk::hasActiveAudioSource() const {
  const int set = audio_sources_.load();
  return (recording_audio_track_ && (set & AUDIO_TYPE_RECORDING) != 0) ||
         (audioTrack(AUDIO_TYPE_CUSTOM) && (set & AUDIO_TYPE_CUSTOM) != 0);
}

bool LowLevelSdk::hasActiveVideoSource() const {
  const int set = video_sources_.load();
  for (int type : {VIDEO_TYPE_CAMERA, VIDEO_TYPE_SCREEN, VIDEO_TYPE_CUSTOM}) {
    if ((set & type) != 0 && videoTrack(type)) return true;
  }
  return false;
}

qovix_refptr<rtc::ILocalAudioTrack> LowLevelSdk::audioTrack(int type) const {
  if (type == AUDIO_TYPE_RECORDING) return recording_audio_track_;
  if (type == AUDIO_TYPE_CUSTOM) {
    commons::MutexLock lock(const_cast<commons::Mutex*>(&push_mutex_));
    return custom_audio_track_;
  }
  return nullptr;
}

qovix_refptr<rtc::ILocalVideoTrack> LowLevelSdk::videoTrack(int type) const {
  if (type == VIDEO_TYPE_CAMERA) return camera_video_track_;
  if (type == VIDEO_TYPE_SCREEN) return screen_video_track_;
  if (type == VIDEO_TYPE_CUSTOM) {
    commons::MutexLock lock(const_cast<commons::Mutex*>(&push_mutex_));
    return custom_video_track_;
  }
  return nullptr;
}

bool LowLevelSdk::ensureAudioTrack(int type) {
  if (audioTrack(type)) return true;
  if (type == AUDIO_TYPE_RECORDING) {
    commons::log(commons::kLogInfo, "%s create local audio track", kTag);
    if (options_.recordingTrackMaker) recording_audio_track_ = options_.recordingTrackMaker();
    if (!recording_audio_track_) {
      commons::log(commons::kLogError, "%s failed to create audio track!", kTag);
      return false;
    }
    return true;
  }
  commons::log(commons::kLogInfo, "%s create local custom audio track", kTag);
  commons::MutexLock lock(&push_mutex_);
  if (!push_open_) return false;
  custom_audio_track_ = new ::rtc::RefCountedObject<PushedAudioTrack>();
  return true;
}

bool LowLevelSdk::ensureVideoTrack(int type) {
  qovix_refptr<rtc::ILocalVideoTrack> track = videoTrack(type);
  if (!track) {
    if (type == VIDEO_TYPE_CAMERA) {
      commons::log(commons::kLogInfo, "%s creating camera track", kTag);
      if (options_.cameraTrackMaker) camera_video_track_ = options_.cameraTrackMaker();
      track = camera_video_track_;
      if (!track) commons::log(commons::kLogError, "%s failed to create video track!", kTag);
    } else if (type == VIDEO_TYPE_SCREEN) {
      if (options_.screenTrackMaker) screen_video_track_ = options_.screenTrackMaker();
      track = screen_video_track_;
      if (!track) commons::log(commons::kLogError, "%s failed to create screen video track!", kTag);
    } else if (type == VIDEO_TYPE_CUSTOM) {
      commons::log(commons::kLogInfo, "%s creating custom track", kTag);
      commons::MutexLock lock(&push_mutex_);
      if (push_open_) {
        custom_video_track_ = new ::rtc::RefCountedObject<PushedVideoTrack>();
        track = custom_video_track_;
      }
    }
    if (!track) return false;
  }
  rtc::VideoEncoderConfiguration config;
  config.dimensions.width = type == VIDEO_TYPE_SCREEN ? screen_width_ : video_config_.width;
  config.dimensions.height = type == VIDEO_TYPE_SCREEN ? screen_height_ : video_config_.height;
  config.frameRate = video_config_.framerate;
  config.bitrate = video_config_.bitrate * 1000;
  config.minBitrate = video_config_.minBitrate * 1000;
  config.orientationMode = type == VIDEO_TYPE_SCREEN ? 2 : video_config_.orientationMode;
  config.mirrorMode = video_config_.mirrorMode;
  track->setVideoEncoderConfiguration(config);
  VideoStreamConfiguration stream = video_config_;
  if (type == VIDEO_TYPE_SCREEN) {
    stream.width = screen_width_;
    stream.height = screen_height_;
    stream.orientationMode = 2;
  }
  rtmp_user_->setVideoStreamConfiguration(stream);
  return true;
}

int LowLevelSdk::setAudioEnabled(int type, bool enabled) {
  if (!checkReady("setAudioEnabled")) return kNotReady;
  commons::log(commons::kLogInfo, "%s %s: %d", kTag, "setAudioEnabled", enabled);
  if (type != AUDIO_TYPE_RECORDING && type != AUDIO_TYPE_CUSTOM) return 0;
  if (enabled ? !ensureAudioTrack(type) : !audioTrack(type)) return -1;
  rtmp_user_->setAudioEnabled(type, enabled);
  audioTrack(type)->setEnabled(enabled);
  return 0;
}

int LowLevelSdk::setVideoEnabled(int type, bool enabled) {
  if (!checkReady("setVideoEnabled")) return kNotReady;
  commons::log(commons::kLogInfo, "%s %s: %d", kTag, "setVideoEnabled", enabled);
  if (type != VIDEO_TYPE_CAMERA && type != VIDEO_TYPE_SCREEN && type != VIDEO_TYPE_CUSTOM) {
    rtmp_user_->setVideoEnabled(type, enabled);
    return 0;
  }
  if (enabled ? !ensureVideoTrack(type) : !videoTrack(type)) return -1;
  rtmp_user_->setVideoEnabled(type, enabled);
  videoTrack(type)->setEnabled(enabled);
  if (type == VIDEO_TYPE_CAMERA) camera_video_enabled_ = enabled;
  return 0;
}

int LowLevelSdk::publishRtmpAudio() {
  if (!checkReady("publishRtmpAudio")) return kNotReady;
  const int set = audio_sources_.load();
  qovix_refptr<rtc::ILocalAudioTrack> track;
  if ((set & AUDIO_TYPE_RECORDING) != 0) {
    track = recording_audio_track_;
    if (!track)
      commons::log(commons::kLogError, "%s %s null audio track!", kTag, "publishRtmpAudio");
  } else if ((set & AUDIO_TYPE_CUSTOM) != 0) {
    track = audioTrack(AUDIO_TYPE_CUSTOM);
    if (!track) {
      commons::log(commons::kLogError, "%s %s null custom audio track!", kTag, "publishRtmpAudio");
    }
  }
  if (!track) return kNoTrack;
  const int result = rtmp_user_->publishAudio(track);
  commons::log(commons::kLogInfo, "%s %s ret: %d", kTag, "publishRtmpAudio", result);
  return result;
}

int LowLevelSdk::unpublishRtmpAudio() {
  if (!checkReady("unpublishRtmpAudio")) return kNotReady;
  const int set = audio_sources_.load();
  qovix_refptr<rtc::ILocalAudioTrack> track =
      (set & AUDIO_TYPE_RECORDING) != 0 ? recording_audio_track_ : audioTrack(AUDIO_TYPE_CUSTOM);
  if (!track) return -2;
  const int result = rtmp_user_->unpublishAudio(track);
  commons::log(commons::kLogInfo, "%s %s ret: %d", kTag, "unpublishRtmpAudio", result);
  return result;
}

qovix_refptr<rtc::ILocalVideoTrack> LowLevelSdk::publishedVideoSourceTrack() const {
  const int set = video_sources_.load();
  for (int type : {VIDEO_TYPE_CAMERA, VIDEO_TYPE_SCREEN, VIDEO_TYPE_CUSTOM}) {
    if ((set & type) != 0) return videoTrack(type);
  }
  return nullptr;
}

int LowLevelSdk::publishRtmpVideo() {
  if (!checkReady("publishRtmpVideo")) return kNotReady;
  qovix_refptr<rtc::ILocalVideoTrack> track = publishedVideoSourceTrack();
  if (!track) {
    commons::log(commons::kLogError, "%s %s null video track!", kTag, "publishRtmpVideo");
    return kNoTrack;
  }
  const int result = rtmp_user_->publishVideo(track);
  commons::log(commons::kLogInfo, "%s %s ret: %d", kTag, "publishRtmpVideo", result);
  return result;
}

int LowLevelSdk::unpublishRtmpVideo() {
  if (!checkReady("unpublishRtmpVideo")) return kNotReady;
  qovix_refptr<rtc::ILocalVideoTrack> track = publishedVideoSourceTrack();
  if (!track) return -2;
  const int result = rtmp_user_->unpublishVideo(track);
  commons::log(commons::kLogInfo, "%s %s ret: %d", kTag, "unpublishRtmpVideo", result);
  return result;
}

int LowLevelSdk::switchCamera() {
  if (!checkReady("switchCamera")) return kNotReady;
  // The camera capturer wrapper is not part of this kit yet: there is no
  // camera to switch to.
  return -1;
}

int LowLevelSdk::switchResolution(int width, int height) {
  if (!camera_video_track_ || rtmp_user_ == nullptr) return -4;
  video_config_.width = width;
  video_config_.height = height;
  return rtmp_user_->setVideoStreamConfiguration(video_config_);
}

int LowLevelSdk::snapshot(rtmp::ISnapshotCallback* callback) {
  if (!publishedVideoSourceTrack() || rtmp_user_ == nullptr) return kNoTrack;
  return rtmp_user_->snapshot(callback);
}

int LowLevelSdk::addVideoFilter(const qovix_refptr<rtc::IVideoFilter>& filter) {
  if (!checkReady("addVideoFilter")) return kNotReady;
  if (!ensureVideoTrack(VIDEO_TYPE_CAMERA)) return -1;
  commons::log(commons::kLogInfo, "%s add video filter %p", kTag, static_cast<void*>(filter.get()));
  if (video_filters_.count(filter.get()) != 0) {
    commons::log(commons::kLogWarning, "%s filter %p is already added", kTag,
                 static_cast<void*>(filter.get()));
    return 0;
  }
  if (camera_video_enabled_) {
    commons::log(commons::kLogWarning, "%s disable video track before adding filter", kTag);
    camera_video_track_->setEnabled(false);
    setVideoSourceEnabled(VIDEO_TYPE_CAMERA, false);
  }
  const bool added = camera_video_track_->addVideoFilter(filter, rtc::POSITION_POST_CAPTURER);
  if (added) {
    video_filters_[filter.get()] = filter;
    commons::log(commons::kLogInfo, "%s add video filter %p success", kTag,
                 static_cast<void*>(filter.get()));
  } else {
    commons::log(commons::kLogError, "%s add video filter %p failed", kTag,
                 static_cast<void*>(filter.get()));
  }
  if (camera_video_enabled_) {
    commons::log(commons::kLogInfo, "%s re-enable video track after adding filter", kTag);
    camera_video_track_->setEnabled(true);
    setVideoSourceEnabled(VIDEO_TYPE_CAMERA, true);
  }
  return added ? 0 : -1;
}

int LowLevelSdk::removeVideoFilter(const qovix_refptr<rtc::IVideoFilter>& filter) {
  if (!checkReady("removeVideoFilter")) return kNotReady;
  if (!camera_video_track_) {
    commons::log(commons::kLogWarning, "%s no video track exists!", kTag);
    return 0;
  }
  commons::log(commons::kLogInfo, "%s remove video filter %p", kTag,
               static_cast<void*>(filter.get()));
  // The track interface has no filter removal: the filter stays on the
  // track until it goes, and is only forgotten here.
  video_filters_.erase(filter.get());
  return 0;
}

void LowLevelSdk::setScreenCaptureParameters(void* data, int width, int height) {
  screen_capture_data_ = data;
  screen_width_ = width;
  screen_height_ = height;
}

int LowLevelSdk::sendVideoFrame(const webrtc::VideoFrame& frame) {
  ::rtc::scoped_refptr<::rtc::RefCountedObject<PushedVideoTrack>> track;
  {
    commons::MutexLock lock(&push_mutex_);
    if (!push_open_) return kNotReady;
    if (!custom_video_track_) return -1;
    track = custom_video_track_;
    ++pushes_in_flight_;
  }
  const int result = track->onVideoFrame(frame);
  commons::MutexLock lock(&push_mutex_);
  if (--pushes_in_flight_ == 0) push_done_.notify_all();
  return result;
}

int LowLevelSdk::sendAudioPcmData(const void* data, uint32_t capture_timestamp,
                                  size_t samples_per_channel, size_t bytes_per_sample,
                                  size_t channels, uint32_t sample_rate) {
  ::rtc::scoped_refptr<::rtc::RefCountedObject<PushedAudioTrack>> track;
  {
    commons::MutexLock lock(&push_mutex_);
    if (!push_open_) return kNotReady;
    if (!custom_audio_track_) return -1;
    track = custom_audio_track_;
    ++pushes_in_flight_;
  }
  const bool sent = track->onAudioPcmData(data, capture_timestamp, samples_per_channel,
                                          bytes_per_sample, channels, sample_rate);
  commons::MutexLock lock(&push_mutex_);
  if (--pushes_in_flight_ == 0) push_done_.notify_all();
  return sent ? 0 : -2;
}

int LowLevelSdk::addAudioSink(int type, const qovix_refptr<rtc::IAudioSinkBase>& sink,
                              const rtc::AudioSinkWants& wants) {
  if (!checkReady("addAudioSink")) return kNotReady;
  commons::log(commons::kLogInfo, "%s add audio sink %p (wants: %d %zu)", kTag,
               static_cast<void*>(sink.get()), wants.samplesPerSec, wants.channels);
  if (type != AUDIO_TYPE_RECORDING && type != AUDIO_TYPE_CUSTOM) return 1;
  if (!ensureAudioTrack(type)) return -1;
  const bool added = audioTrack(type)->addAudioSink(sink, wants);
  commons::log(commons::kLogInfo, "%s add audio sink %p %s", kTag, static_cast<void*>(sink.get()),
               added ? "success" : "failed");
  return added ? 0 : -1;
}

int LowLevelSdk::removeAudioSink(int type, const qovix_refptr<rtc::IAudioSinkBase>& sink) {
  if (!checkReady("removeAudioSink")) return kNotReady;
  commons::log(commons::kLogInfo, "%s remove audio sink %p", kTag, static_cast<void*>(sink.get()));
  qovix_refptr<rtc::ILocalAudioTrack> track = audioTrack(type);
  if (!track) {
    if (type == AUDIO_TYPE_CUSTOM) {
      commons::log(commons::kLogWarning, "%s no custom audio track exists", kTag);
    } else if (type == AUDIO_TYPE_RECORDING) {
      commons::log(commons::kLogWarning, "%s no audio track exists", kTag);
    }
    return kNoTrack;
  }
  return track->removeAudioSink(sink) ? 0 : -1;
}

int LowLevelSdk::addVideoSink(int type, const qovix_refptr<rtc::IVideoSinkBase>& sink,
                              int position) {
  if (!checkReady("addVideoSink")) return kNotReady;
  commons::log(commons::kLogInfo, "%s add video sink %p", kTag, static_cast<void*>(sink.get()));
  const bool known =
      type == VIDEO_TYPE_CAMERA || type == VIDEO_TYPE_SCREEN || type == VIDEO_TYPE_CUSTOM;
  if (known && !ensureVideoTrack(type)) return -1;
  if (video_sinks_.count(sink.get()) != 0 || !known) return 0;
  const bool added =
      videoTrack(type)->addRenderer(sink, static_cast<rtc::VIDEO_MODULE_POSITION>(position));
  const char* what = type == VIDEO_TYPE_SCREEN   ? "screen video"
                     : type == VIDEO_TYPE_CUSTOM ? "custom video"
                                                 : "video";
  if (!added) {
    commons::log(commons::kLogError, "%s add %s sink %p failed", kTag, what,
                 static_cast<void*>(sink.get()));
    return -1;
  }
  video_sinks_[sink.get()] = sink;
  commons::log(commons::kLogInfo, "%s add %s sink %p success", kTag, what,
               static_cast<void*>(sink.get()));
  return 0;
}

int LowLevelSdk::removeVideoSink(int type, const qovix_refptr<rtc::IVideoSinkBase>& sink,
                                 int position) {
  if (!checkReady("removeVideoSink")) return kNotReady;
  commons::log(commons::kLogInfo, "%s remove video sink %p", kTag, static_cast<void*>(sink.get()));
  if (type != VIDEO_TYPE_CAMERA && type != VIDEO_TYPE_SCREEN && type != VIDEO_TYPE_CUSTOM) return 0;
  qovix_refptr<rtc::ILocalVideoTrack> track = videoTrack(type);
  if (!track) {
    commons::log(commons::kLogWarning, "%s no %svideo track exists!", kTag,
                 type == VIDEO_TYPE_CUSTOM   ? "custom "
                 : type == VIDEO_TYPE_SCREEN ? "screen "
                                             : "");
    return kNoTrack;
  }
  if (video_sinks_.count(sink.get()) == 0) return 0;
  if (!track->removeRenderer(sink, static_cast<rtc::VIDEO_MODULE_POSITION>(position))) return -1;
  video_sinks_.erase(sink.get());
  return 0;
}

}  // namespace streaming
}  // namespace qovix
