#include "rtmp_streaming_kit/src/main/low_level_sdk_api.h"

#include <iterator>
#include <utility>

#include "rtmp_streaming_kit/src/main/rtmp_user_impl.h"
#include "sek_sdk/src/utils/file/file_utils.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"

namespace qovix {
namespace streaming {
namespace {

constexpr char kTag[] = "[LowLevelSdk]";

using rtmp::AUDIO_TYPE_CUSTOM;
using rtmp::AUDIO_TYPE_RECORDING;
using rtmp::kStreamFailed;
using rtmp::kStreamInvalidArgument;
using rtmp::kStreamNotReady;
using rtmp::kStreamNotRunning;
using rtmp::kStreamWrongState;
using rtmp::VIDEO_TYPE_CAMERA;
using rtmp::VIDEO_TYPE_CUSTOM;
using rtmp::VIDEO_TYPE_SCREEN;

}  // namespace

LowLevelSdk::LowLevelSdk(LowLevelSdkOptions options)
    : options_(std::move(options)), alive_(std::make_shared<char>(0)) {}

LowLevelSdk::~LowLevelSdk() {
  // release() normally ran; a failed init leaves a connection-less object.
  if (initialized_ || connection_ || service_started_) release();
  if (alive_) {
    rtmp::runOnMajor([&] {
      alive_.reset();
      return 0;
    });
  }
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
  if (options_.serviceStart && !service_started_) {
    if (options_.serviceStart(context, enable_audio, enable_video) != 0) {
      video_sources_ = 0;
      audio_sources_ = 0;
      commons::log(commons::kLogInfo, "%s cleanup sdk base", kTag);
      return kStreamFailed;
    }
    service_started_ = true;
    // The kit's own log file, beside the one the service writes. Without an
    // open log there is no folder, and a bare name would land wherever the
    // process runs.
    const std::string folder = commons::getLogFolder();
    if (options_.serviceLogFile && !folder.empty()) {
      options_.serviceLogFile(commons::joinPath(folder, "streaming-kit.log").c_str(),
                              log_file_size_);
    }
  }
  commons::log(commons::kLogInfo,
               "%s successfully initialize qovix service, ctx: %p enable audio: %d, enable "
               "video: %d (%dx%d@%d|%d|%d,mirror %d, hw %d)",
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
    if (enable_video) {
      camera_track_observer_ = std::make_shared<LocalVideoTrackObserver>(this, alive_);
      screen_track_observer_ = std::make_shared<LocalVideoTrackObserver>(this, alive_);
    }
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
  return kStreamFailed;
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
  // The tracks and devices went with the cleanup; the service goes last.
  if (service_started_) {
    service_started_ = false;
    if (options_.serviceStop) options_.serviceStop();
  }
}

void LowLevelSdk::cleanup() {
  // Tasks the wrappers and track observers posted find the object gone.
  alive_.reset();
  if (initialized_) {
    commons::log(commons::kLogInfo, "%s cleanup local audio track", kTag);
    if (recording_audio_track_) setAudioEnabled(AUDIO_TYPE_RECORDING, false);
    if (audioTrack(AUDIO_TYPE_CUSTOM)) setAudioEnabled(AUDIO_TYPE_CUSTOM, false);
    cleanupLocalVideoTracks();
  }
  // The preview ends with the kit that handed it out: left behind it would
  // hold its renderer for good.
  if (preview_renderer_ != nullptr) {
    preview_renderer_->release();
    preview_renderer_ = nullptr;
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
  return connection_ ? connection_->registerObserver(observer) : kStreamNotRunning;
}

int LowLevelSdk::unregisterConnectionObserver(rtmp::IRtmpConnectionObserver* observer) {
  return connection_ ? connection_->unregisterObserver(observer) : kStreamNotRunning;
}

int LowLevelSdk::connect(const char* url) {
  return connection_ ? connection_->connect(url) : kStreamNotRunning;
}

int LowLevelSdk::disconnect() {
  return connection_ ? connection_->disconnect() : kStreamNotRunning;
}

int LowLevelSdk::setAudioStreamConfiguration(const AudioStreamConfiguration& config) {
  return rtmp_user_ ? rtmp_user_->setAudioStreamConfiguration(config) : kStreamNotRunning;
}

int LowLevelSdk::setVideoStreamConfiguration(const VideoStreamConfiguration& config) {
  if (!rtmp_user_) return kStreamNotRunning;
  video_config_ = config;
  return rtmp_user_->setVideoStreamConfiguration(config);
}

int LowLevelSdk::registerRtmpUserObserver(rtmp::IRtmpUserObserver* observer) {
  return rtmp_user_ ? rtmp_user_->registerRtmpUserObserver(observer) : kStreamNotRunning;
}

int LowLevelSdk::unregisterRtmpUserObserver(rtmp::IRtmpUserObserver* observer) {
  return rtmp_user_ ? rtmp_user_->unregisteRtmpUserObserver(observer) : kStreamNotRunning;
}

int LowLevelSdk::registerAudioFrameObserver(rtmp::IStreamAudioFrameObserver* observer) {
  if (!checkReady("registerAudioFrameObserver")) return kStreamNotRunning;
  return rtmp_user_->registerAudioFrameObserver(observer);
}

int LowLevelSdk::unregisterAudioFrameObserver(rtmp::IStreamAudioFrameObserver* observer) {
  if (!checkReady("unregisterAudioFrameObserver")) return kStreamNotRunning;
  rtmp_user_->unregisterAudioFrameObserver(observer);
  return 0;
}

int LowLevelSdk::registerVideoFrameObserver(rtmp::IStreamVideoFrameObserver* observer) {
  if (!checkReady("registerVideoFrameObserver")) return kStreamNotRunning;
  return rtmp_user_->registerVideoFrameObserver(observer);
}

int LowLevelSdk::unregisterVideoFrameObserver(rtmp::IStreamVideoFrameObserver* observer) {
  if (!checkReady("unregisterVideoFrameObserver")) return kStreamNotRunning;
  rtmp_user_->unregisterVideoFrameObserver(observer);
  return 0;
}

int LowLevelSdk::adjustRecordingSignalVolume(int volume) {
  if (!checkReady("adjustRecordingSignalVolume")) return kStreamNotRunning;
  return rtmp_user_->adjustRecordingSignalVolume(volume);
}

int LowLevelSdk::setLogFile(const char* path) {
  if (!checkReady("setLogFile")) return kStreamNotRunning;
  int result = -2;
  if (path != nullptr) {
    commons::setLogFile(path, log_file_size_);
    result = 0;
  }
  commons::log(commons::kLogInfo, "%s %s ret: %d", kTag, "setLogFile", result);
  return result;
}

int LowLevelSdk::setLogFilter(unsigned int filter) {
  if (!checkReady("setLogFilter")) return kStreamNotRunning;
  commons::setLogFilter(filter);
  commons::log(commons::kLogInfo, "%s %s ret: %d", kTag, "setLogFilter", 0);
  return 0;
}

int LowLevelSdk::setLogFileSize(unsigned int size_kb) {
  if (!checkReady("setLogFileSize")) return kStreamNotRunning;
  log_file_size_ = (size_kb & 0xFFFFFF) * 1024;
  commons::setLogFileSize(log_file_size_ / 1024);
  commons::log(commons::kLogInfo, "%s %s ret: %d", kTag, "setLogFileSize", 0);
  return 0;
}

std::string LowLevelSdk::getInstallId() const {
  return initialized_ && options_.installId ? options_.installId() : std::string();
}

std::string LowLevelSdk::getConfigDirectory() const {
  return initialized_ && options_.configDirectory ? options_.configDirectory() : std::string();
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
  // The session the track is made for: the stream's rate in kHz and its
  // channel count, every other field left to the service.
  commons::log(commons::kLogInfo, "%s set audio session configuration", kTag);
  if (options_.audioSessionConfigurer) {
    rtc::AudioSessionConfiguration session;
    // Whole kHz on purpose (44 for 44100), as the session is told.
    const int rate_khz = audio_config_.sampleRateHz / 1000;
    session.sampleRate = static_cast<double>(rate_khz);
    session.inputNumberOfChannels = audio_config_.numberOfChannels;
    options_.audioSessionConfigurer(session);
  }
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
      if (!ensureVideoDeviceManagerCreated()) return false;
      // Straight to the device: the wrapper's own task would run inline.
      VideoFormat format;
      format.width = video_config_.width;
      format.height = video_config_.height;
      format.fps = video_config_.framerate;
      camera_capturer_->device()->setCaptureFormat(format);
      std::shared_ptr<rtmp::ICameraDevice> device = camera_device_;
      if (options_.cameraTrackMaker) camera_video_track_ = options_.cameraTrackMaker(device);
      track = camera_video_track_;
      if (!track) commons::log(commons::kLogError, "%s failed to create video track!", kTag);
    } else if (type == VIDEO_TYPE_SCREEN) {
      commons::log(commons::kLogInfo, "%s creating screen track", kTag);
      if (options_.screenTrackMaker) {
        screen_video_track_ =
            options_.screenTrackMaker(screen_capture_data_, screen_width_, screen_height_);
      }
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
  const std::shared_ptr<LocalVideoTrackObserver>& observer =
      type == VIDEO_TYPE_CAMERA   ? camera_track_observer_
      : type == VIDEO_TYPE_SCREEN ? screen_track_observer_
                                  : nullptr;
  if (observer && options_.trackObserverHook) options_.trackObserverHook(track, observer, true);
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
  if (!checkReady("setAudioEnabled")) return kStreamNotRunning;
  commons::log(commons::kLogInfo, "%s %s: %d", kTag, "setAudioEnabled", enabled);
  if (type != AUDIO_TYPE_RECORDING && type != AUDIO_TYPE_CUSTOM) return 0;
  if (enabled ? !ensureAudioTrack(type) : !audioTrack(type)) return kStreamFailed;
  rtmp_user_->setAudioEnabled(type, enabled);
  audioTrack(type)->setEnabled(enabled);
  return 0;
}

int LowLevelSdk::setVideoEnabled(int type, bool enabled) {
  if (!checkReady("setVideoEnabled")) return kStreamNotRunning;
  commons::log(commons::kLogInfo, "%s %s: %d", kTag, "setVideoEnabled", enabled);
  if (type != VIDEO_TYPE_CAMERA && type != VIDEO_TYPE_SCREEN && type != VIDEO_TYPE_CUSTOM) {
    rtmp_user_->setVideoEnabled(type, enabled);
    return 0;
  }
  if (enabled ? !ensureVideoTrack(type) : !videoTrack(type)) return kStreamFailed;
  rtmp_user_->setVideoEnabled(type, enabled);
  if (type == VIDEO_TYPE_CAMERA && enabled && camera_capturer_) {
    camera_capturer_->cameraStarted()->reset();
  }
  videoTrack(type)->setEnabled(enabled);
  if (type == VIDEO_TYPE_CAMERA) camera_video_enabled_ = enabled;
  return 0;
}

bool LowLevelSdk::sourceTrack(const char* name, bool audio,
                              qovix_refptr<rtc::ILocalAudioTrack>* audio_track,
                              qovix_refptr<rtc::ILocalVideoTrack>* video_track) const {
  struct Source {
    int type;
    const char* missing;
  };
  static constexpr Source kAudio[] = {{AUDIO_TYPE_RECORDING, "%s %s null audio track!"},
                                      {AUDIO_TYPE_CUSTOM, "%s %s null custom audio track!"}};
  // The screen before the camera: a screen share replaces the camera view.
  static constexpr Source kVideo[] = {{VIDEO_TYPE_SCREEN, "%s %s null screen_video track!"},
                                      {VIDEO_TYPE_CAMERA, "%s %s null video track!"},
                                      {VIDEO_TYPE_CUSTOM, "%s %s null custom video track!"}};
  const int set = audio ? audio_sources_.load() : video_sources_.load();
  const Source* sources = audio ? kAudio : kVideo;
  const size_t count = audio ? std::size(kAudio) : std::size(kVideo);
  for (size_t i = 0; i < count; ++i) {
    const Source& source = sources[i];
    if ((set & source.type) == 0) continue;
    if (audio) {
      *audio_track = audioTrack(source.type);
    } else {
      *video_track = videoTrack(source.type);
    }
    if (audio ? !*audio_track : !*video_track) {
      commons::log(commons::kLogError, source.missing, kTag, name);
    }
    return true;
  }
  return false;
}

int LowLevelSdk::publishRtmpAudio() {
  if (!checkReady("publishRtmpAudio")) return kStreamNotRunning;
  qovix_refptr<rtc::ILocalAudioTrack> track;
  // No audio source: nothing to publish, and nothing failed.
  if (!sourceTrack("publishRtmpAudio", true, &track, nullptr)) return 0;
  if (!track) return kStreamNotReady;
  const int result = rtmp_user_->publishAudio(track);
  commons::log(commons::kLogInfo, "%s %s ret: %d", kTag, "publishRtmpAudio", result);
  return result;
}

int LowLevelSdk::unpublishRtmpAudio() {
  if (!checkReady("unpublishRtmpAudio")) return kStreamNotRunning;
  qovix_refptr<rtc::ILocalAudioTrack> track;
  if (!sourceTrack("unpublishRtmpAudio", true, &track, nullptr)) return 0;
  // A source without a track has nothing to unpublish: the argument is wrong.
  if (!track) return kStreamInvalidArgument;
  const int result = rtmp_user_->unpublishAudio(track);
  commons::log(commons::kLogInfo, "%s %s ret: %d", kTag, "unpublishRtmpAudio", result);
  return result;
}

qovix_refptr<rtc::ILocalVideoTrack> LowLevelSdk::publishedVideoSourceTrack() const {
  const int set = video_sources_.load();
  for (int type : {VIDEO_TYPE_SCREEN, VIDEO_TYPE_CAMERA, VIDEO_TYPE_CUSTOM}) {
    if ((set & type) != 0) return videoTrack(type);
  }
  return nullptr;
}

int LowLevelSdk::publishRtmpVideo() {
  if (!checkReady("publishRtmpVideo")) return kStreamNotRunning;
  qovix_refptr<rtc::ILocalVideoTrack> track;
  if (!sourceTrack("publishRtmpVideo", false, nullptr, &track)) return 0;
  if (!track) return kStreamNotReady;
  const int result = rtmp_user_->publishVideo(track);
  commons::log(commons::kLogInfo, "%s %s ret: %d", kTag, "publishRtmpVideo", result);
  return result;
}

int LowLevelSdk::unpublishRtmpVideo() {
  if (!checkReady("unpublishRtmpVideo")) return kStreamNotRunning;
  qovix_refptr<rtc::ILocalVideoTrack> track;
  if (!sourceTrack("unpublishRtmpVideo", false, nullptr, &track)) return 0;
  // A source without a track has nothing to unpublish: the argument is wrong.
  if (!track) return kStreamInvalidArgument;
  const int result = rtmp_user_->unpublishVideo(track);
  commons::log(commons::kLogInfo, "%s %s ret: %d", kTag, "unpublishRtmpVideo", result);
  return result;
}

int LowLevelSdk::switchCamera() {
  if (!checkReady("switchCamera")) return kStreamNotRunning;
  commons::log(commons::kLogInfo, "%s %s", kTag, "switchCamera");
  if (!ensureVideoTrack(VIDEO_TYPE_CAMERA)) return kStreamFailed;
  return camera_capturer_->switchCamera();
}

int LowLevelSdk::switchResolution(int width, int height) {
  if (!camera_video_track_ || rtmp_user_ == nullptr) return kStreamWrongState;
  video_config_.width = width;
  video_config_.height = height;
  return rtmp_user_->setVideoStreamConfiguration(video_config_);
}

int LowLevelSdk::snapshot(rtmp::ISnapshotCallback* callback) {
  if (!publishedVideoSourceTrack() || rtmp_user_ == nullptr) return kStreamNotReady;
  return rtmp_user_->snapshot(callback);
}

int LowLevelSdk::addVideoFilter(const qovix_refptr<rtc::IVideoFilter>& filter) {
  if (!checkReady("addVideoFilter")) return kStreamNotRunning;
  if (!ensureVideoTrack(VIDEO_TYPE_CAMERA)) return kStreamFailed;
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
  if (!checkReady("removeVideoFilter")) return kStreamNotRunning;
  if (!camera_video_track_) {
    commons::log(commons::kLogWarning, "%s no video track exists!", kTag);
    return 0;
  }
  commons::log(commons::kLogInfo, "%s remove video filter %p", kTag,
               static_cast<void*>(filter.get()));
  if (video_filters_.count(filter.get()) == 0) return 0;
  // The track takes filters off only while it is disabled.
  if (camera_video_enabled_) {
    commons::log(commons::kLogWarning, "%s disable video track before removing filter", kTag);
    camera_video_track_->setEnabled(false);
    setVideoSourceEnabled(VIDEO_TYPE_CAMERA, false);
  }
  const bool removed = camera_video_track_->removeVideoFilter(filter, rtc::POSITION_POST_CAPTURER);
  if (removed) video_filters_.erase(filter.get());
  if (camera_video_enabled_) {
    commons::log(commons::kLogInfo, "%s re-enable video track after removing filter", kTag);
    camera_video_track_->setEnabled(true);
    setVideoSourceEnabled(VIDEO_TYPE_CAMERA, true);
  }
  return removed ? 0 : -1;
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
    if (!push_open_) return kStreamNotRunning;
    if (!custom_video_track_) return kStreamFailed;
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
    if (!push_open_) return kStreamNotRunning;
    if (!custom_audio_track_) return kStreamFailed;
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
  if (!checkReady("addAudioSink")) return kStreamNotRunning;
  commons::log(commons::kLogInfo, "%s add audio sink %p (wants: %d %zu)", kTag,
               static_cast<void*>(sink.get()), wants.samplesPerSec, wants.channels);
  if (type != AUDIO_TYPE_RECORDING && type != AUDIO_TYPE_CUSTOM) return 1;
  if (!ensureAudioTrack(type)) return kStreamFailed;
  const bool added = audioTrack(type)->addAudioSink(sink, wants);
  commons::log(commons::kLogInfo, "%s add audio sink %p %s", kTag, static_cast<void*>(sink.get()),
               added ? "success" : "failed");
  return added ? 0 : -1;
}

int LowLevelSdk::removeAudioSink(int type, const qovix_refptr<rtc::IAudioSinkBase>& sink) {
  if (!checkReady("removeAudioSink")) return kStreamNotRunning;
  commons::log(commons::kLogInfo, "%s remove audio sink %p", kTag, static_cast<void*>(sink.get()));
  qovix_refptr<rtc::ILocalAudioTrack> track = audioTrack(type);
  if (!track) {
    if (type == AUDIO_TYPE_CUSTOM) {
      commons::log(commons::kLogWarning, "%s no custom audio track exists", kTag);
    } else if (type == AUDIO_TYPE_RECORDING) {
      commons::log(commons::kLogWarning, "%s no audio track exists", kTag);
    }
    return kStreamNotReady;
  }
  return track->removeAudioSink(sink) ? 0 : -1;
}

int LowLevelSdk::addVideoSink(int type, const qovix_refptr<rtc::IVideoSinkBase>& sink,
                              int position) {
  if (!checkReady("addVideoSink")) return kStreamNotRunning;
  commons::log(commons::kLogInfo, "%s add video sink %p", kTag, static_cast<void*>(sink.get()));
  const bool known =
      type == VIDEO_TYPE_CAMERA || type == VIDEO_TYPE_SCREEN || type == VIDEO_TYPE_CUSTOM;
  if (known && !ensureVideoTrack(type)) return kStreamFailed;
  if (video_sinks_.count(sink.get()) != 0 || !known) return 0;
  const bool added =
      videoTrack(type)->addRenderer(sink, static_cast<rtc::VIDEO_MODULE_POSITION>(position));
  const char* what = type == VIDEO_TYPE_SCREEN   ? "screen video"
                     : type == VIDEO_TYPE_CUSTOM ? "custom video"
                                                 : "video";
  if (!added) {
    commons::log(commons::kLogError, "%s add %s sink %p failed", kTag, what,
                 static_cast<void*>(sink.get()));
    return kStreamFailed;
  }
  video_sinks_[sink.get()] = sink;
  commons::log(commons::kLogInfo, "%s add %s sink %p success", kTag, what,
               static_cast<void*>(sink.get()));
  return 0;
}

int LowLevelSdk::removeVideoSink(int type, const qovix_refptr<rtc::IVideoSinkBase>& sink,
                                 int position) {
  if (!checkReady("removeVideoSink")) return kStreamNotRunning;
  commons::log(commons::kLogInfo, "%s remove video sink %p", kTag, static_cast<void*>(sink.get()));
  if (type != VIDEO_TYPE_CAMERA && type != VIDEO_TYPE_SCREEN && type != VIDEO_TYPE_CUSTOM) return 0;
  qovix_refptr<rtc::ILocalVideoTrack> track = videoTrack(type);
  if (!track) {
    commons::log(commons::kLogWarning, "%s no %svideo track exists!", kTag,
                 type == VIDEO_TYPE_CUSTOM   ? "custom "
                 : type == VIDEO_TYPE_SCREEN ? "screen "
                                             : "");
    return kStreamNotReady;
  }
  if (video_sinks_.count(sink.get()) == 0) return 0;
  if (!track->removeRenderer(sink, static_cast<rtc::VIDEO_MODULE_POSITION>(position)))
    return kStreamFailed;
  video_sinks_.erase(sink.get());
  return 0;
}

void LowLevelSdk::cleanupLocalVideoTracks() {
  commons::log(commons::kLogInfo, "%s cleanup local video track", kTag);
  const qovix_refptr<rtc::ILocalVideoTrack> custom = videoTrack(VIDEO_TYPE_CUSTOM);
  const std::pair<qovix_refptr<rtc::ILocalVideoTrack>, std::shared_ptr<LocalVideoTrackObserver>>
      tracks[] = {{camera_video_track_, camera_track_observer_},
                  {screen_video_track_, screen_track_observer_},
                  {custom, nullptr}};
  for (const auto& entry : tracks) {
    if (!entry.first) continue;
    for (const auto& sink : video_sinks_) {
      entry.first->removeRenderer(sink.second, rtc::POSITION_POST_FILTERS);
    }
    if (entry.second && options_.trackObserverHook) {
      options_.trackObserverHook(entry.first, entry.second, false);
    }
  }
  for (int type : {VIDEO_TYPE_CAMERA, VIDEO_TYPE_SCREEN, VIDEO_TYPE_CUSTOM}) {
    if (videoTrack(type)) setVideoEnabled(type, false);
  }
  if (camera_capturer_ != nullptr) {
    camera_capturer_->release();
    camera_capturer_ = nullptr;
  }
  camera_device_.reset();
}

bool LowLevelSdk::ensureVideoDeviceManagerCreated() {
  if (!checkReady("ensureVideoDeviceManagerCreated")) return false;
  if (camera_capturer_ != nullptr) return true;
  commons::log(commons::kLogInfo, "%s create camera capturer", kTag);
  if (options_.cameraMaker) camera_device_ = options_.cameraMaker();
  if (!camera_device_) {
    commons::log(commons::kLogError, "%s failed to create camera capturer", kTag);
    return false;
  }
  camera_capturer_ = new rtmp::CameraCapturerWrapper(this, alive_, camera_device_);
  return true;
}

bool LowLevelSdk::ensureVideoPreviewRendererCreated() {
  if (!checkReady("ensureVideoPreviewRendererCreated")) return false;
  if (preview_renderer_ != nullptr) return true;
  if (!ensureVideoTrack(VIDEO_TYPE_CAMERA)) return false;
  commons::log(commons::kLogInfo, "%s create video renderer", kTag);
  qovix_refptr<rtc::IVideoRenderer> renderer;
  if (options_.videoRendererMaker) renderer = options_.videoRendererMaker();
  if (!renderer) {
    commons::log(commons::kLogError, "%s failed to create preview renderer!", kTag);
    return false;
  }
  preview_renderer_ = new rtmp::VideoPreviewRendererWrapper(this, alive_, std::move(renderer));
  preview_renderer_->setMirrorMode(video_config_.mirrorMode == 1 ? 2 : 0);
  preview_renderer_->setEncoderMirrorMode(video_config_.mirrorMode);
  return true;
}

rtmp::CameraCapturerWrapper* LowLevelSdk::getCameraCapturer() {
  return ensureVideoDeviceManagerCreated() ? camera_capturer_ : nullptr;
}

rtmp::VideoPreviewRendererWrapper* LowLevelSdk::getVideoPreviewRenderer() {
  return ensureVideoPreviewRendererCreated() ? preview_renderer_ : nullptr;
}

bool LowLevelSdk::addEventObserver(const std::shared_ptr<IVideoDeviceEventObserver>& observer) {
  if (!observer) return false;
  event_observers_[observer.get()] = observer;
  return true;
}

bool LowLevelSdk::removeEventObserver(IVideoDeviceEventObserver* observer) {
  return observer != nullptr && event_observers_.erase(observer) != 0;
}

void LowLevelSdk::notifyVideoDeviceError(int error) {
  for (auto it = event_observers_.begin(); it != event_observers_.end();) {
    std::shared_ptr<IVideoDeviceEventObserver> observer = it->second.lock();
    if (!observer) {
      it = event_observers_.erase(it);
      continue;
    }
    ++it;
    observer->onVideoDeviceError(error);
  }
}

// ---- Track observer ----

void LocalVideoTrackObserver::onLocalVideoStateChanged(int state, int error, int timestamp_ms) {
  commons::log(commons::kLogInfo, "%s [observer] %s state: %d error: %d timestamp_ms: %d", kTag,
               "onLocalVideoStateChanged", state, error, timestamp_ms);
  if (state != 3 || error == 0) return;
  const int reported = error == 2 || error == 3 || error == 4 ? error : 1;
  // The observers are kept on the major worker: the walk goes there.
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return;
  LowLevelSdk* owner = owner_;
  std::weak_ptr<char> alive = owner_alive_;
  worker->asyncCall(QOVIX_FROM_HERE, [owner, alive, reported] {
    if (!alive.expired()) owner->notifyVideoDeviceError(reported);
  });
}

void LocalVideoTrackObserver::onFirstVideoFrameRendered(int width, int height, int timestamp_ms) {
  commons::log(commons::kLogInfo, "%s [observer] %s w: %d h: %d timestamp_ms: %d", kTag,
               "onFirstVideoFrameRendered", width, height, timestamp_ms);
}

void LocalVideoTrackObserver::onSourceVideoSizeChanged(int width, int height, int rotation) {
  commons::log(commons::kLogInfo, "%s [observer] %s w: %d h: %d rotation: %d", kTag,
               "onSourceVideoSizeChanged", width, height, rotation);
}

}  // namespace streaming

// ---- Camera capturer wrapper ----

namespace rtmp {
namespace {

constexpr char kWrapperTag[] = "[LowLevelSdk]";

// The worker's own failure code when a synchronous task is refused.
template <typename T>
T onMajorOr(T refused, const std::function<T()>& task) {
  T result = refused;
  const int ran = runOnMajor([&] {
    result = task();
    return 0;
  });
  return ran == 0 ? result : refused;
}

}  // namespace

CameraCapturerWrapper::CameraCapturerWrapper(streaming::LowLevelSdk* owner,
                                             std::weak_ptr<char> owner_alive,
                                             std::shared_ptr<ICameraDevice> capturer)
    : owner_(owner),
      owner_alive_(std::move(owner_alive)),
      capturer_(std::move(capturer)),
      camera_started_(std::make_shared<commons::OneShotEvent>()) {
  commons::log(commons::kLogInfo, "%s [vdm] constructor, camera_capturer_: %p", kWrapperTag,
               static_cast<void*>(capturer_.get()));
  runOnMajor([&] {
    if (capturer_) {
      capturer_->registerCameraObserver(this);
      capturer_->setCameraSource(CAMERA_FRONT);
    }
    return 0;
  });
}

CameraCapturerWrapper::~CameraCapturerWrapper() = default;

int CameraCapturerWrapper::setCameraSource(CAMERA_SOURCE source) {
  QOVIX_API_TRACE(this, "source: %d", static_cast<int>(source));
  if (static_cast<unsigned int>(source) >= 2) {
    commons::log(commons::kLogWarning,
                 "invalid camera source and should be CAMERA_FRONT or CAMERA_BACK");
    return kStreamInvalidArgument;
  }
  return runOnMajor([&] {
    if (!capturer_) {
      commons::log(commons::kLogError, "%s [vdm] null capturer!", kWrapperTag);
      return kStreamFailed;
    }
    const bool alive = !owner_alive_.expired();
    qovix_refptr<rtc::ILocalVideoTrack> track = alive ? owner_->cameraTrack() : nullptr;
    const bool restore = track && owner_->cameraVideoEnabled();
    if (restore) {
      commons::log(commons::kLogInfo, "%s [vdm] save video track enable state", kWrapperTag);
      track->setEnabled(false);
      owner_->setVideoSourceEnabled(VIDEO_TYPE_CAMERA, false);
    }
    const int result = capturer_->setCameraSource(source == CAMERA_BACK ? 1 : 0);
    commons::log(commons::kLogInfo, "%s [vdm] setCameraSource ret: %d", kWrapperTag, result);
    VideoPreviewRendererWrapper* preview = alive ? owner_->previewRenderer() : nullptr;
    if (result == 0 && preview != nullptr && preview->mirrorMode() == 0) {
      preview->setMirror(source == CAMERA_FRONT);
    }
    if (restore) {
      commons::log(commons::kLogInfo, "%s [vdm] restore video track enable state", kWrapperTag);
      track->setEnabled(true);
      owner_->setVideoSourceEnabled(VIDEO_TYPE_CAMERA, true);
    }
    return result;
  });
}

streaming::ICameraCapturer::CAMERA_SOURCE CameraCapturerWrapper::getCameraSource() {
  QOVIX_API_TRACE(this, "%s", "none");
  return onMajorOr<CAMERA_SOURCE>(CAMERA_FRONT, [&] {
    if (!capturer_) {
      commons::log(commons::kLogError, "%s [vdm] null capturer!", kWrapperTag);
      return CAMERA_FRONT;
    }
    const int ret = capturer_->getCameraSource() != 0 ? 1 : 0;
    commons::log(commons::kLogInfo, "%s [vdm] getCameraSource ret: %d", kWrapperTag, ret);
    return ret != 0 ? CAMERA_BACK : CAMERA_FRONT;
  });
}

void CameraCapturerWrapper::setCaptureFormat(const streaming::VideoFormat& format) {
  QOVIX_API_TRACE(this, "w: %d h: %d fps: %d", format.width, format.height, format.fps);
  runOnMajor([&] {
    if (!capturer_) {
      commons::log(commons::kLogError, "%s [vdm] null capturer!", kWrapperTag);
    } else {
      capturer_->setCaptureFormat(format);
    }
    return 0;
  });
}

streaming::VideoFormat CameraCapturerWrapper::getCaptureFormat() {
  QOVIX_API_TRACE(this, "%s", "none");
  streaming::VideoFormat format;
  runOnMajor([&] {
    if (!capturer_) {
      commons::log(commons::kLogError, "%s [vdm] null capturer!", kWrapperTag);
    } else {
      format = capturer_->getCaptureFormat();
    }
    return 0;
  });
  return format;
}

bool CameraCapturerWrapper::isZoomSupported() {
  QOVIX_API_TRACE(this, "%s", "none");
  return onMajorOr<bool>(false, [&] { return capturer_ && capturer_->isZoomSupported(); });
}

int CameraCapturerWrapper::setZoom(float zoom) {
  QOVIX_API_TRACE(this, "%s", "none");
  const float max_zoom = getMaxZoom();
  if (zoom < 1.0f || zoom > max_zoom) {
    commons::log(commons::kLogWarning,
                 "module: %s, function name: %s, zoom value: %f, MIN zoom value is 1.0, MAX zoom "
                 "value: %f, invalid zoom value",
                 kWrapperTag, "setZoom", static_cast<double>(zoom), static_cast<double>(max_zoom));
    return kStreamInvalidArgument;
  }
  return runOnMajor([&] { return capturer_ ? capturer_->setZoom(zoom) : -1; });
}

float CameraCapturerWrapper::getMaxZoom() {
  QOVIX_API_TRACE(this, "%s", "none");
  return onMajorOr<float>(0.0f, [&] {
    return capturer_ ? static_cast<float>(static_cast<int>(capturer_->getMaxZoom())) : 0.0f;
  });
}

bool CameraCapturerWrapper::isFocusSupported() {
  QOVIX_API_TRACE(this, "%s", "none");
  return onMajorOr<bool>(false, [&] { return capturer_ && capturer_->isFocusSupported(); });
}

int CameraCapturerWrapper::setFocus(float x, float y) {
  if (x < 0.0f || x > 1.0f || y < 0.0f || y > 1.0f) {
    commons::log(commons::kLogWarning,
                 "module: %s, function name: %s, focus point must lie within the preview, "
                 "x: %f, y: %f",
                 kWrapperTag, "setFocus", static_cast<double>(x), static_cast<double>(y));
    return kStreamInvalidArgument;
  }
  QOVIX_API_TRACE(this, "%s", "none");
  return runOnMajor([&] { return capturer_ ? capturer_->setFocus(x, y) : -1; });
}

bool CameraCapturerWrapper::isAutoFaceFocusSupported() {
  QOVIX_API_TRACE(this, "%s", "none");
  return onMajorOr<bool>(false, [&] { return capturer_ && capturer_->isAutoFaceFocusSupported(); });
}

int CameraCapturerWrapper::setAutoFaceFocus(bool enabled) {
  QOVIX_API_TRACE(this, "%s", "none");
  return runOnMajor([&] { return capturer_ ? capturer_->setAutoFaceFocus(enabled) : -1; });
}

int CameraCapturerWrapper::setFaceDetection(bool enabled) {
  QOVIX_API_TRACE(this, "%s", "none");
  return runOnMajor([&] { return capturer_ ? capturer_->setFaceDetection(enabled) : -1; });
}

bool CameraCapturerWrapper::registerEventObserver(
    const std::shared_ptr<streaming::IVideoDeviceEventObserver>& observer) {
  if (!observer) return false;
  QOVIX_API_TRACE(this, "%s", "observer: ");
  runOnMajor([&] {
    if (!owner_alive_.expired()) owner_->addEventObserver(observer);
    return 0;
  });
  return true;
}

bool CameraCapturerWrapper::unregisterEventObserver(
    streaming::IVideoDeviceEventObserver* observer) {
  if (observer == nullptr) return false;
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  return onMajorOr<bool>(
      false, [&] { return !owner_alive_.expired() && owner_->removeEventObserver(observer); });
}

int CameraCapturerWrapper::registerCameraCaptureObserverHandler(
    rtc::ICameraCaptureObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) return 1;
  return capturer_ ? capturer_->registerCameraObserver(observer) : -1;
}

int CameraCapturerWrapper::unregisterCameraCaptureObserverHandler(
    rtc::ICameraCaptureObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  if (observer == nullptr) return 1;
  return capturer_ ? capturer_->unregisterCameraObserver(observer) : -1;
}

void CameraCapturerWrapper::onCameraFocusAreaChanged(int image_width, int image_height, int x,
                                                     int y) {
  commons::log(commons::kLogInfo, "%s [observer] %s x: %d y: %d imageWidth: %d imageHeight: %d",
               kWrapperTag, "onCameraFocusAreaChanged", x, y, image_width, image_height);
}

void CameraCapturerWrapper::onFacePositionChanged(
    int image_width, int image_height, const std::vector<rtc::FaceRectangle>& /*rectangles*/,
    const std::vector<int32_t>& /*distances*/, int num_faces) {
  commons::log(commons::kLogInfo, "%s [observer] %s imageWidth: %d imageHeight: %d numFaces: %d",
               kWrapperTag, "onFacePositionChanged", image_width, image_height, num_faces);
}

void CameraCapturerWrapper::onCameraStarted(int source) {
  commons::log(commons::kLogInfo, "%s [observer] %s source: %d ", kWrapperTag, "onCameraStarted",
               source);
  std::shared_ptr<commons::BaseWorker> worker = commons::majorWorker();
  if (!worker) return;
  // The wrapper ends on the major worker inside the owner's release, which
  // also clears the owner's token: a task that finds the token alive finds
  // the wrapper alive too.
  streaming::LowLevelSdk* owner = owner_;
  std::weak_ptr<char> alive = owner_alive_;
  std::shared_ptr<commons::OneShotEvent> started = camera_started_;
  worker->asyncCall(QOVIX_FROM_HERE, [owner, alive, started, source] {
    if (!alive.expired()) {
      VideoPreviewRendererWrapper* preview = owner->getVideoPreviewRenderer();
      if (preview != nullptr) {
        preview->setCameraSource(source);
        preview->setMirrorMode(preview->getMirrorMode());
      }
    }
    started->set();
  });
}

int CameraCapturerWrapper::switchCamera() {
  QOVIX_API_TRACE(this, "%s", "none");
  return runOnMajor([&] {
    if (capturer_) capturer_->switchCamera();
    return 0;
  });
}

bool CameraCapturerWrapper::waitForCameraStarted() {
  return camera_started_->wait(kCameraStartWaitMs) == commons::kWaitOk;
}

void CameraCapturerWrapper::release() {
  commons::log(commons::kLogInfo, "%s [vdm] %s", kWrapperTag, "release");
  runOnMajor([&] {
    if (capturer_) capturer_->unregisterCameraObserver(this);
    return 0;
  });
  delete this;
}

// ---- Preview renderer wrapper ----

VideoPreviewRendererWrapper::VideoPreviewRendererWrapper(streaming::LowLevelSdk* owner,
                                                         std::weak_ptr<char> owner_alive,
                                                         qovix_refptr<rtc::IVideoRenderer> renderer)
    : owner_(owner), owner_alive_(std::move(owner_alive)), renderer_(std::move(renderer)) {}

VideoPreviewRendererWrapper::~VideoPreviewRendererWrapper() = default;

int VideoPreviewRendererWrapper::setView(void* view) {
  return runOnMajor([&] {
    if (!renderer_) {
      commons::log(commons::kLogError, "%s [render] null renderer!", kWrapperTag);
      return kStreamNotRunning;
    }
    const int result = renderer_->setViewEx(view);
    if (result < 0) {
      commons::log(commons::kLogError, "%s failed to set view: %p ret: %d", kWrapperTag, view,
                   result);
      return result;
    }
    // Once the low-level SDK is gone there is no camera track to attach to.
    if (ownerAlive()) {
      qovix_refptr<rtc::IVideoSinkBase> sink(renderer_.get());
      if (view != nullptr && !attached_) {
        if (owner_->addVideoSink(VIDEO_TYPE_CAMERA, sink, rtc::POSITION_PRE_ENCODER) == 0) {
          attached_ = true;
        }
      } else if (view == nullptr && attached_) {
        if (owner_->removeVideoSink(VIDEO_TYPE_CAMERA, sink, rtc::POSITION_PRE_ENCODER) == 0) {
          attached_ = false;
        }
      }
    }
    commons::log(commons::kLogInfo, "%s [render] setView view: %p ret: %d", kWrapperTag, view,
                 result);
    return result;
  });
}

int VideoPreviewRendererWrapper::setRenderMode(int mode) {
  return runOnMajor([&] {
    if (!renderer_) {
      commons::log(commons::kLogError, "%s [render] null renderer!", kWrapperTag);
      return kStreamFailed;
    }
    const int result = renderer_->setRenderMode(mode == 2 ? 2 : 1);
    commons::log(commons::kLogInfo, "%s [render] setRenderMode: %d ret: %d", kWrapperTag, mode,
                 result);
    return result;
  });
}

int VideoPreviewRendererWrapper::setMirrorMode(int mode) {
  if (encoder_mirror_mode_.load() == 1) {
    commons::log(commons::kLogWarning, "%s [render] encoder mirror mode already enable.",
                 kWrapperTag);
    return kStreamFailed;
  }
  return runOnMajor([&] {
    if (!renderer_) {
      commons::log(commons::kLogError, "%s [render] null renderer!", kWrapperTag);
      return kStreamFailed;
    }
    mirror_mode_ = mode;
    const bool mirror = mode == 0 ? camera_source_ == 0 : mode == 1;
    const int result = renderer_->setMirror(mirror);
    commons::log(commons::kLogInfo, "%s [render] setMirrorMode: %d ret: %d", kWrapperTag, mode,
                 result);
    return result;
  });
}

int VideoPreviewRendererWrapper::getMirrorMode() {
  return onMajorOr<int>(0, [&] { return mirror_mode_; });
}

void VideoPreviewRendererWrapper::release() {
  commons::log(commons::kLogInfo, "%s [render] %s", kWrapperTag, "release");
  runOnMajor([&] {
    if (ownerAlive() && owner_->previewRenderer() == this) owner_->forgetPreviewRenderer();
    return 0;
  });
  delete this;
}

}  // namespace rtmp
}  // namespace qovix
