#include "sek_sdk/src/main/engine/channel_proxy.h"

#include <string>
#include <utility>

#include "sek_sdk/src/main/engine/local_track_manager.h"
#include "sek_sdk/src/main/engine/media_player_manager.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "[CHP]";
constexpr int kAudience = 2;
constexpr int kStateDisconnected = 1;
constexpr int kStateFailed = 5;
constexpr int32_t kStoredVideoOptionsLayer = 4;

// Refusals that may come with every frame: each message is written three
// times per thread, then once more with a notice, then no more.
void logRepeatedRefusal(const char* message) {
  thread_local std::map<const char*, uint64_t> counters;
  uint64_t& count = counters[message];
  if (count < 3) {
    commons::log(commons::kLogError, message, kTag);
  } else if (count == 3) {
    std::string text = std::string(message) + " (ignore to avoid too many logs)";
    commons::log(commons::kLogError, text.c_str(), kTag);
  }
  ++count;
}

}  // namespace

ChannelProxy::ChannelProxy(const ChannelProxyDeps& deps,
                           std::shared_ptr<IChannelConnection> connection,
                           IRtcEngineEventHandler* event_handler, bool pass_through,
                           bool is_main_channel)
    : local_track_manager_(deps.localTrackManager),
      channel_manager_(std::make_shared<ChannelManagerCell>(deps.channelManager)),
      media_player_manager_(deps.mediaPlayerManager),
      handlers_(commons::ObserverManager<Handler>::create()),
      connection_(std::move(connection)),
      local_user_(connection_ ? connection_->localUser() : nullptr),
      pass_through_(pass_through),
      is_main_channel_(is_main_channel),
      encoded_image_receiver_(deps.encodedImageReceiver),
      video_frame_observer_(deps.videoFrameObserver) {
  if (event_handler != nullptr) handlers_->addObserver(event_handler);
}

ChannelProxy::~ChannelProxy() {
  // No leave event may reach the manager from here on, and once the removal
  // returns no event task is calling a handler of this proxy.
  channel_manager_->clear();
  handlers_->removeObserver(nullptr);
  video_frame_sender_ = nullptr;
  custom_video_track_ = nullptr;
  encoded_image_sender_ = nullptr;
  encoded_video_track_ = nullptr;
  custom_audio_sources_.clear();
  remote_video_tracks_.clear();
  encoder_target_track_ = nullptr;
  connection_.reset();
}

qovix_refptr<IMediaNodeFactory> ChannelProxy::factory() const {
  return local_track_manager_ != nullptr ? local_track_manager_->mediaNodeFactory() : nullptr;
}

Status ChannelProxy::doJoinChannel(const JoinChannelArgs& args) {
  std::string user_id = args.userId != nullptr ? args.userId : "";
  // User ids may be user accounts: the log shows them masked.
  commons::log(commons::kLogInfo, "%s: doJoinChannel channelId: %s, uid: %u, userId:%s ", kTag,
               args.channelId != nullptr ? args.channelId : "", args.uid,
               commons::maskTokenForLog(user_id).c_str());
  // The join goes on without what failed to publish (logged where it
  // failed); a later update tries it again.
  static_cast<void>(applyMediaOptions(args.options));
  if (args.uid != 0 && user_id.empty()) user_id = std::to_string(args.uid);
  if (!connection_) return kErrInvalidState;
  return Status::fromResult(connection_->connect(args.token, args.channelId, user_id.c_str()));
}

Status ChannelProxy::updateMediaOptions(const ChannelMediaOptions& options) {
  TConnectionInfo info = connection_ ? connection_->info() : TConnectionInfo();
  if (info.state == kStateDisconnected || info.state == kStateFailed) {
    commons::log(commons::kLogWarning, "%s updateMediaOptions in wrong state %d, conn id %u", kTag,
                 info.state, info.id);
    return kErrInvalidState;
  }
  return applyMediaOptions(options);
}

Status ChannelProxy::applyMediaOptions(const ChannelMediaOptions& given) {
  ChannelMediaOptions options = given;
  bool audience = false;
  if (options.clientRoleType) {
    audience = *options.clientRoleType == kAudience;
    client_role_ = *options.clientRoleType;
  } else {
    audience = client_role_ == kAudience;
  }
  if (audience) {
    options.publishCamera = false;
    options.publishScreen = false;
    options.publishCustomVideo = false;
    options.publishEncodedVideo = false;
    options.publishAudio = false;
    options.publishCustomAudio = false;
    options.publishMediaPlayerAudio = false;
    options.publishMediaPlayerVideo = false;
  }
  commons::log(commons::kLogWarning, "%s: options[%s], ", kTag, options.toString().c_str());
  if (options.publishMediaPlayerId) publish_media_player_id_ = *options.publishMediaPlayerId;
  if (options.clientRoleType && local_user_ != nullptr) {
    local_user_->setUserRole(*options.clientRoleType);
  }
  if (options.channelProfile && connection_)
    connection_->setChannelProfile(*options.channelProfile);
  if (options.autoSubscribeAudio && local_user_ != nullptr) {
    if (*options.autoSubscribeAudio) {
      int result = local_user_->subscribeAllAudio();
      commons::log(commons::kLogInfo, "%s subscribe all audio result %d", kTag, result);
    } else {
      int result = local_user_->unsubscribeAllAudio();
      commons::log(commons::kLogInfo, "%s unsubscribe all audio result %d", kTag, result);
    }
  }
  if (options.autoSubscribeVideo && local_user_ != nullptr) {
    if (*options.autoSubscribeVideo) {
      subscribe_stream_type_ = options.defaultVideoStreamType.value_or(0);
      VideoSubscriptionOptions subscription;
      subscription.type = subscribe_stream_type_;
      subscription.encodedFrameOnly = encoded_image_receiver_ != nullptr;
      int result = local_user_->subscribeAllVideo(subscription);
      commons::log(commons::kLogInfo, "%s subscribe all video result %d", kTag, result);
    } else {
      int result = local_user_->unsubscribeAllVideo();
      commons::log(commons::kLogInfo, "%s unsubscribe all video result %d", kTag, result);
    }
  }
  // Each publish logs its own result and the others are still tried; the
  // first failure is the answer, and the next update tries again.
  Status first = Status::ok();
  auto keep = [&first](Status status) {
    if (first.isOk()) first = status;
  };
  if (options.publishAudio) keep(publishAudio(*options.publishAudio));
  if (options.publishCamera) keep(publishCamera(*options.publishCamera));
  if (options.publishScreen) keep(publishScreen(*options.publishScreen));
  if (options.publishMediaPlayerAudio) {
    keep(publishMediaPlayerAudio(publish_media_player_id_, *options.publishMediaPlayerAudio));
  }
  if (options.publishMediaPlayerVideo) {
    keep(publishMediaPlayerVideo(publish_media_player_id_, *options.publishMediaPlayerVideo));
  }
  if (options.publishCustomVideo) keep(publishCustomVideo(*options.publishCustomVideo));
  if (options.publishEncodedVideo) keep(publishEncodedVideo(*options.publishEncodedVideo));
  if (options.publishCustomAudio) keep(publishCustomAudio(*options.publishCustomAudio));
  return first;
}

Status ChannelProxy::publishAudio(bool publish) {
  if (publish == audio_published_ || local_user_ == nullptr || local_track_manager_ == nullptr) {
    return Status::ok();
  }
  if (publish) {
    IChannelManagerLink* manager = channel_manager_->get();
    if (manager != nullptr && manager->isAudioPublished()) return Status::ok();
    qovix_refptr<ILocalAudioTrack> track = local_track_manager_->localAudioTrack();
    if (!track) {
      commons::log(commons::kLogInfo, "API call to enable local audio : create local audio track");
      track = local_track_manager_->createLocalAudioTrack();
    }
    if (!track) return kErrFailed;
    track->setEnabled(true);
    if (in_ear_monitoring_enabled_) {
      track->enableEarMonitor(true, in_ear_monitoring_include_audio_filter_);
      if (in_ear_monitoring_volume_ != -1) track->adjustPlayoutVolume(in_ear_monitoring_volume_);
    }
    int result = local_user_->publishAudio(track);
    commons::log(commons::kLogInfo, "%s publish audio result %d", kTag, result);
    if (result != 0) return Status::fromResult(result);
    audio_published_ = true;
    return Status::ok();
  }
  qovix_refptr<ILocalAudioTrack> track = local_track_manager_->localAudioTrack();
  if (!track) return Status::ok();
  audio_published_ = false;
  if (in_ear_monitoring_enabled_) {
    track->enableEarMonitor(false, in_ear_monitoring_include_audio_filter_);
  }
  track->setEnabled(false);
  int result = local_user_->unpublishAudio(track);
  commons::log(commons::kLogInfo, "%s unpublish audio result %d", kTag, result);
  return Status::fromResult(result);
}

Status ChannelProxy::publishCamera(bool publish) {
  if (publish == camera_published_ || local_user_ == nullptr || local_track_manager_ == nullptr) {
    return Status::ok();
  }
  if (publish) {
    IChannelManagerLink* manager = channel_manager_->get();
    if (manager != nullptr && manager->isCameraPublished()) return Status::ok();
    qovix_refptr<ILocalVideoTrack> track = local_track_manager_->cameraTrack();
    if (!track) {
      commons::log(commons::kLogInfo, "API call to start preview : create local camera track");
      track = local_track_manager_->createLocalCameraTrack();
    }
    if (!track) {
      commons::log(commons::kLogError,
                   "API call to start preview : no local camera track available");
      return kErrFailed;
    }
    // Logged inside; the track publishes with the encoder it has.
    static_cast<void>(applyVideoEncoderConfiguration(track));
    int result = local_user_->publishVideo(track);
    track->setEnabled(true);
    commons::log(commons::kLogInfo, "%s publish video camera result %d", kTag, result);
    camera_published_ = true;
    return Status::fromResult(result);
  }
  qovix_refptr<ILocalVideoTrack> track = local_track_manager_->cameraTrack();
  if (!track) return Status::ok();
  camera_published_ = false;
  track->setEnabled(false);
  int result = local_user_->unpublishVideo(track);
  commons::log(commons::kLogInfo, "%s unpublish video camera result %d", kTag, result);
  encoder_target_track_ = nullptr;
  return Status::fromResult(result);
}

Status ChannelProxy::publishScreen(bool publish) {
  if (publish == screen_published_ || local_user_ == nullptr || local_track_manager_ == nullptr) {
    return Status::ok();
  }
  qovix_refptr<ILocalVideoTrack> track = local_track_manager_->screenTrack();
  if (!track) return Status::ok();
  if (publish) {
    IChannelManagerLink* manager = channel_manager_->get();
    if (manager != nullptr && manager->isScreenPublished()) return Status::ok();
    track->setEnabled(true);
    // Logged inside; the track publishes with the encoder it has.
    static_cast<void>(applyVideoEncoderConfiguration(track));
    int result = local_user_->publishVideo(track);
    commons::log(commons::kLogInfo, "%s publish video screen result %d", kTag, result);
    screen_published_ = true;
    return Status::fromResult(result);
  }
  screen_published_ = false;
  track->setEnabled(false);
  int result = local_user_->unpublishVideo(track);
  commons::log(commons::kLogInfo, "%s unpublish video screen result %d", kTag, result);
  encoder_target_track_ = nullptr;
  return Status::fromResult(result);
}

Status ChannelProxy::publishCustomVideo(bool publish) {
  if (publish == custom_video_published_ || local_user_ == nullptr ||
      local_track_manager_ == nullptr) {
    return Status::ok();
  }
  if (publish) {
    qovix_refptr<IMediaNodeFactory> nodes = factory();
    video_frame_sender_ = nodes ? nodes->createVideoFrameSender() : nullptr;
    custom_video_track_ = video_frame_sender_
                              ? local_track_manager_->createCustomVideoTrack(video_frame_sender_)
                              : nullptr;
    if (!custom_video_track_) {
      video_frame_sender_ = nullptr;
      return kErrFailed;
    }
    custom_video_track_->setEnabled(true);
    // Logged inside; the track publishes with the encoder it has.
    static_cast<void>(applyVideoEncoderConfiguration(custom_video_track_));
    int result = local_user_->publishVideo(custom_video_track_);
    commons::log(commons::kLogInfo, "%s publish custom video result %d", kTag, result);
    custom_video_published_ = true;
    return Status::fromResult(result);
  }
  int result = 0;
  if (custom_video_track_) {
    custom_video_track_->setEnabled(false);
    result = local_user_->unpublishVideo(custom_video_track_);
  }
  commons::log(commons::kLogInfo, "%s unpublish custom video result %d", kTag, result);
  custom_video_published_ = false;
  custom_video_track_ = nullptr;
  video_frame_sender_ = nullptr;
  encoder_target_track_ = nullptr;
  return Status::fromResult(result);
}

Status ChannelProxy::publishEncodedVideo(bool publish) {
  if (publish == encoded_video_published_ || local_user_ == nullptr ||
      local_track_manager_ == nullptr) {
    return Status::ok();
  }
  if (publish) {
    qovix_refptr<IMediaNodeFactory> nodes = factory();
    encoded_image_sender_ = nodes ? nodes->createVideoEncodedImageSender() : nullptr;
    encoded_video_track_ =
        encoded_image_sender_
            ? local_track_manager_->createCustomEncodedVideoTrack(encoded_image_sender_)
            : nullptr;
    if (!encoded_video_track_) {
      encoded_image_sender_ = nullptr;
      return kErrFailed;
    }
    encoded_video_track_->setEnabled(true);
    int result = local_user_->publishVideo(encoded_video_track_);
    encoded_video_published_ = true;
    return Status::fromResult(result);
  }
  encoded_video_published_ = false;
  int result = 0;
  if (encoded_video_track_) {
    result = local_user_->unpublishVideo(encoded_video_track_);
    encoded_video_track_->setEnabled(false);
  }
  encoded_video_track_ = nullptr;
  encoded_image_sender_ = nullptr;
  return Status::fromResult(result);
}

void ChannelProxy::createCustomAudioSources(int count) {
  custom_audio_sources_.clear();
  qovix_refptr<IMediaNodeFactory> nodes = factory();
  for (int index = 0; index < count; ++index) {
    CustomAudioSource source;
    source.sender = nodes ? nodes->createAudioPcmDataSender() : nullptr;
    if (source.sender && local_track_manager_ != nullptr) {
      source.track = local_track_manager_->createCustomAudioTrack(source.sender);
    }
    custom_audio_sources_[index] = std::move(source);
  }
}

Status ChannelProxy::publishCustomAudioSources(bool publish) {
  // Every source is tried; the first failure is the answer (two codes
  // merged bit by bit would be a third, unrelated one).
  Status result;
  for (auto& entry : custom_audio_sources_) {
    if (!entry.second.track) continue;
    entry.second.track->setEnabled(publish);
    const Status source =
        Status::fromResult(publish ? local_user_->publishAudio(entry.second.track)
                                   : local_user_->unpublishAudio(entry.second.track));
    if (result.isOk()) result = source;
  }
  return result;
}

Status ChannelProxy::publishCustomAudio(bool publish) {
  if (publish == custom_audio_published_ || local_user_ == nullptr) return Status::ok();
  if (publish) {
    createCustomAudioSources(source_number_);
    const Status result = publishCustomAudioSources(true);
    commons::log(commons::kLogInfo, "%s publish custom audio result %d", kTag, result.result());
    custom_audio_published_ = true;
    return result;
  }
  const Status result = publishCustomAudioSources(false);
  custom_audio_sources_.clear();
  custom_audio_published_ = false;
  commons::log(commons::kLogInfo, "%s unpublish custom audio result %d", kTag, result.result());
  return result;
}

Status ChannelProxy::publishMediaPlayerAudio(int player_id, bool publish) {
  if (media_player_manager_ == nullptr || local_user_ == nullptr) return Status::ok();
  const bool published = media_player_manager_->isMediaPlayerAudioPublished(player_id);
  if (publish == published) return Status::ok();
  qovix_refptr<ILocalAudioTrack> track = media_player_manager_->getMediaPlayerAudioTrack(player_id);
  if (publish) {
    if (!track) {
      commons::log(commons::kLogWarning,
                   "%s: Publish media audio failed for no media player audio track %d exists", kTag,
                   player_id);
      return Status::ok();
    }
    track->setEnabled(true);
    int result = local_user_->publishAudio(track);
    media_player_manager_->setMediaPlayerAudioPublished(player_id);
    commons::log(commons::kLogInfo, "%s: Publish media audio result %d", kTag, result);
    return Status::fromResult(result);
  }
  if (!track) return Status::ok();
  track->setEnabled(false);
  int result = local_user_->unpublishAudio(track);
  media_player_manager_->clearMediaPlayerAudioPublished(player_id);
  commons::log(commons::kLogInfo, "%s: Unpublish media audio result %d", kTag, result);
  return Status::fromResult(result);
}

Status ChannelProxy::publishMediaPlayerVideo(int player_id, bool publish) {
  if (media_player_manager_ == nullptr || local_user_ == nullptr) return Status::ok();
  const bool published = media_player_manager_->isMediaPlayerVideoPublished(player_id);
  if (publish == published) return Status::ok();
  qovix_refptr<ILocalVideoTrack> track = media_player_manager_->getMediaPlayerVideoTrack(player_id);
  if (publish) {
    if (!track) {
      commons::log(commons::kLogWarning,
                   "%s: Publish media video failed for no media player video track %d exists", kTag,
                   player_id);
      return Status::ok();
    }
    track->setEnabled(true);
    int result = local_user_->publishVideo(track);
    media_player_manager_->setMediaPlayerVideoPublished(player_id);
    commons::log(commons::kLogInfo, "%s publish media video result %d", kTag, result);
    return Status::fromResult(result);
  }
  if (!track) return Status::ok();
  track->setEnabled(false);
  int result = local_user_->unpublishVideo(track);
  media_player_manager_->clearMediaPlayerVideoPublished(player_id);
  commons::log(commons::kLogInfo, "%s unpublish media video result %d", kTag, result);
  return Status::fromResult(result);
}

Status ChannelProxy::leaveChannel(const LeaveChannelOptions& options) {
  if (!connection_) return Status::ok();
  if (connection_->info().state == kStateDisconnected) return Status::ok();
  remote_video_tracks_.clear();
  if (local_user_ != nullptr && local_track_manager_ != nullptr) {
    qovix_refptr<ILocalAudioTrack> microphone = local_track_manager_->localAudioTrack();
    if (microphone && audio_published_ && options.stopMicrophoneRecording) {
      audio_published_ = false;
      microphone->setEnabled(false);
      int result = local_user_->unpublishAudio(microphone);
      commons::log(commons::kLogInfo, "%s unpublish audio result %d", kTag, result);
    }
    qovix_refptr<ILocalVideoTrack> camera = local_track_manager_->cameraTrack();
    if (camera && camera_published_) {
      camera_published_ = false;
      camera->setEnabled(false);
      int result = local_user_->unpublishVideo(camera);
      commons::log(commons::kLogInfo, "%s unpublish video camera result %d", kTag, result);
    }
    qovix_refptr<ILocalVideoTrack> screen = local_track_manager_->screenTrack();
    if (screen && screen_published_) {
      screen_published_ = false;
      screen->setEnabled(false);
      int result = local_user_->unpublishVideo(screen);
      commons::log(commons::kLogInfo, "%s unpublish video screen result %d", kTag, result);
    }
  }
  if (local_user_ != nullptr) {
    if (!custom_audio_sources_.empty() && custom_audio_published_) {
      const Status result = publishCustomAudioSources(false);
      custom_audio_sources_.clear();
      custom_audio_published_ = false;
      commons::log(commons::kLogInfo, "%s unpublish custom audio result %d", kTag, result.result());
    }
    if (custom_video_track_) {
      custom_video_published_ = false;
      int result = local_user_->unpublishVideo(custom_video_track_);
      commons::log(commons::kLogInfo, "%s unpublish custom video result %d", kTag, result);
      custom_video_track_->setEnabled(false);
      custom_video_track_ = nullptr;
      video_frame_sender_ = nullptr;
    }
    if (encoded_video_track_ && encoded_video_published_) {
      encoded_video_published_ = false;
      local_user_->unpublishVideo(encoded_video_track_);
      encoded_video_track_->setEnabled(false);
      encoded_video_track_ = nullptr;
      encoded_image_sender_ = nullptr;
    }
    local_user_->unsubscribeAllAudio();
    local_user_->unsubscribeAllVideo();
  }
  // The leave's answer is the disconnect's; each unpublish logs its own.
  static_cast<void>(publishMediaPlayerAudio(publish_media_player_id_, false));
  return Status::fromResult(connection_->disconnect());
}

Status ChannelProxy::applyVideoEncoderConfiguration(const qovix_refptr<ILocalVideoTrack>& track) {
  encoder_target_track_ = track;
  if (!track) return kErrInvalidArgument;
  int result = track->setVideoEncoderConfiguration(encoder_configuration_);
  commons::log(commons::kLogInfo, "%s set video encoder configuration result %d", kTag, result);
  IChannelManagerLink* manager = channel_manager_->get();
  if (manager == nullptr) return Status::fromResult(result);
  // The engine's stored options are the user-parameter layer of the
  // track's encoder options.
  const VideoOptions stored = manager->storedVideoOptions();
  result = track->setVideoOptions(stored, kStoredVideoOptionsLayer);
  commons::log(commons::kLogInfo, "%s set video config ex result %d", kTag, result);
  if (result == 0 && stored.start_bitrate && connection_) {
    connection_->reportVideoStartBitrate(*stored.start_bitrate);
  }
  return Status::fromResult(result);
}

Status ChannelProxy::setVideoEncoderConfiguration(const VideoEncoderConfiguration& config) {
  encoder_configuration_ = config;
  if (!encoder_target_track_) return Status::ok();
  int result = encoder_target_track_->setVideoEncoderConfiguration(config);
  commons::log(commons::kLogInfo, "%s set video encoder configuration result %d", kTag, result);
  return Status::fromResult(result);
}

Status ChannelProxy::muteRemoteAudioStream(const char* user_id, bool mute) {
  if (local_user_ == nullptr) return kErrFailed;
  const std::string masked = commons::maskTokenForLog(user_id != nullptr ? user_id : "");
  if (mute) {
    int result = local_user_->unsubscribeAudio(user_id);
    commons::log(commons::kLogInfo, "%s userId %s unsubscribe audio result %d", kTag,
                 masked.c_str(), result);
    return Status::fromResult(result);
  }
  int result = local_user_->subscribeAudio(user_id);
  commons::log(commons::kLogInfo, "%s userId %s subscribe audio result %d", kTag, masked.c_str(),
               result);
  return Status::fromResult(result);
}

Status ChannelProxy::muteRemoteVideoStream(const char* user_id, bool mute) {
  if (local_user_ == nullptr) return kErrFailed;
  const std::string masked = commons::maskTokenForLog(user_id != nullptr ? user_id : "");
  if (mute) {
    int result = local_user_->unsubscribeVideo(user_id);
    commons::log(commons::kLogInfo, "%s userId %s unsubscribe video result %d", kTag,
                 masked.c_str(), result);
    return Status::fromResult(result);
  }
  VideoSubscriptionOptions subscription;
  subscription.type = subscribe_stream_type_;
  subscription.encodedFrameOnly = encoded_image_receiver_ != nullptr;
  int result = local_user_->subscribeVideo(user_id, subscription);
  commons::log(commons::kLogInfo, "%s userId %s subscribe video result %d", kTag, masked.c_str(),
               result);
  return Status::fromResult(result);
}

bool ChannelProxy::setSourceNumber(int number) {
  if (number < 0) return false;
  source_number_ = number;
  return true;
}

Status ChannelProxy::setupRemoteVideo(uint32_t uid, void* view) {
  return remote_video_tracks_.setupRemoteVideo({uid, 0}, view) ? Status::ok() : Status(kErrFailed);
}

Status ChannelProxy::setRemoteRenderMode(uint32_t uid, int mode) {
  return Status::fromResult(remote_video_tracks_.setRemoteRenderMode({uid, 0}, mode));
}

Status ChannelProxy::pushGate(const char* audience_message, const char* disconnected_message) {
  if (local_user_ != nullptr && local_user_->getUserRole() == kAudience) {
    logRepeatedRefusal(audience_message);
    return kErrInvalidState;
  }
  if (!connection_ || connection_->info().state == kStateDisconnected) {
    logRepeatedRefusal(disconnected_message);
    return kErrInvalidState;
  }
  return Status::ok();
}

Status ChannelProxy::pushAudioFrame(const PushAudioFrame& frame, int source_id) {
  const Status gate = pushGate("%s audience cannot push audio frame",
                               "%s disconnected state cannot push audio frame");
  if (!gate.isOk()) return gate;
  auto it = custom_audio_sources_.find(source_id);
  if (it == custom_audio_sources_.end() || !it->second.sender) {
    commons::log(commons::kLogWarning, "Failed to pushAudioFrame, can not find sender for %d",
                 source_id);
    return kErrInvalidArgument;
  }
  if (frame.buffer == nullptr || frame.samplesPerChannel <= 0 || frame.bytesPerSample <= 0 ||
      frame.channels <= 0) {
    return kErrInvalidArgument;
  }
  return Status::fromResult(it->second.sender->sendAudioPcmData(
      frame.buffer, 0, static_cast<size_t>(frame.samplesPerChannel),
      static_cast<size_t>(frame.bytesPerSample), static_cast<size_t>(frame.channels),
      static_cast<uint32_t>(frame.samplesPerSec)));
}

ChannelProxy::PushSenders ChannelProxy::pushSenders() const {
  PushSenders out;
  out.audience = local_user_ != nullptr && client_role_ == kAudience;
  out.connected = connection_ && connection_->info().state != kStateDisconnected;
  out.video = video_frame_sender_;
  for (const auto& entry : custom_audio_sources_) {
    if (entry.second.sender) out.audio[entry.first] = entry.second.sender;
  }
  return out;
}

namespace {

// The application's pushes count their refusals apart from the proxy's own
// (each thread its own counts, as there).
void logRepeatedPushRefusal(const char* message) {
  thread_local std::map<const char*, uint64_t> counters;
  uint64_t& count = counters[message];
  if (count < 3) {
    commons::log(commons::kLogError, message, kTag);
  } else if (count == 3) {
    std::string text = std::string(message) + " (ignore to avoid too many logs)";
    commons::log(commons::kLogError, text.c_str(), kTag);
  }
  ++count;
}

Status pushGateOf(const ChannelProxy::PushSenders& senders, const char* audience_message,
                  const char* disconnected_message) {
  if (senders.audience) {
    logRepeatedPushRefusal(audience_message);
    return kErrInvalidState;
  }
  if (!senders.connected) {
    logRepeatedPushRefusal(disconnected_message);
    return kErrInvalidState;
  }
  return Status::ok();
}

}  // namespace

Status ChannelProxy::pushAudioFrameTo(const PushSenders& senders, const PushAudioFrame& frame,
                                      int source_id) {
  const Status gate = pushGateOf(senders, "%s audience cannot push audio frame",
                                 "%s disconnected state cannot push audio frame");
  if (!gate.isOk()) return gate;
  auto it = senders.audio.find(source_id);
  if (it == senders.audio.end()) {
    logRepeatedPushRefusal("%s Failed to pushAudioFrame, can not find sender");
    return kErrInvalidArgument;
  }
  if (frame.buffer == nullptr || frame.samplesPerChannel <= 0 || frame.bytesPerSample <= 0 ||
      frame.channels <= 0) {
    return kErrInvalidArgument;
  }
  return Status::fromResult(it->second->sendAudioPcmData(
      frame.buffer, 0, static_cast<size_t>(frame.samplesPerChannel),
      static_cast<size_t>(frame.bytesPerSample), static_cast<size_t>(frame.channels),
      static_cast<uint32_t>(frame.samplesPerSec)));
}

Status ChannelProxy::pushVideoFrameTo(const PushSenders& senders,
                                      const util::ExternalVideoFrame& frame) {
  const Status gate = pushGateOf(senders, "%s audience cannot push external video frame",
                                 "%s disconnected state cannot push external video frame");
  if (!gate.isOk()) return gate;
  if (!senders.video) {
    logRepeatedPushRefusal("%s Failed to pushVideoFrame, sender null");
    return kErrInvalidArgument;
  }
  return Status::fromResult(senders.video->sendVideoFrame(frame));
}

Status ChannelProxy::pushVideoFrameExTo(const PushSenders& senders,
                                        const webrtc::VideoFrame& frame) {
  const Status gate = pushGateOf(senders, "%s audience cannot push video frame",
                                 "%s disconnected state cannot push video frame");
  if (!gate.isOk()) return gate;
  if (!senders.video) {
    logRepeatedPushRefusal("%s Failed to pushVideoFrame, sender null");
    return kErrInvalidArgument;
  }
  return Status::fromResult(senders.video->sendVideoFrame(frame));
}

Status ChannelProxy::pushVideoFrame(const util::ExternalVideoFrame& frame) {
  const Status gate = pushGate("%s audience cannot push external video frame",
                               "%s disconnected state cannot push external video frame");
  if (!gate.isOk()) return gate;
  if (!video_frame_sender_) {
    commons::log(commons::kLogWarning, "Failed to pushVideoFrame, sender null");
    return kErrInvalidArgument;
  }
  return Status::fromResult(video_frame_sender_->sendVideoFrame(frame));
}

Status ChannelProxy::pushVideoFrameEx(const webrtc::VideoFrame& frame) {
  const Status gate = pushGate("%s audience cannot push video frame",
                               "%s disconnected state cannot push video frame");
  if (!gate.isOk()) return gate;
  if (!video_frame_sender_) {
    commons::log(commons::kLogWarning, "Failed to pushVideoFrame, sender null");
    return kErrInvalidArgument;
  }
  return Status::fromResult(video_frame_sender_->sendVideoFrame(frame));
}

Status ChannelProxy::pushEncodedVideoImage(const uint8_t* buffer, size_t length,
                                           const EncodedVideoFrameInfo& info) {
  const Status gate = pushGate("%s audience cannot push encoded video image",
                               "%s disconnected state cannot push encoded video image");
  if (!gate.isOk()) return gate;
  if (!encoded_image_sender_) {
    commons::log(commons::kLogError, "Failed to pushEncodedVideoImage, sender null");
    return kErrInvalidArgument;
  }
  if (!encoded_image_sender_->sendEncodedVideoImage(buffer, length, info)) {
    commons::log(commons::kLogError, "Failed to pushEncodedVideoImage fail");
    return kErrFailed;
  }
  return Status::ok();
}

Status ChannelProxy::enableLoopbackRecording(bool enabled) {
  if (local_track_manager_ == nullptr || local_user_ == nullptr) return kErrFailed;
  if (enabled) {
    if (loopback_) return kErrFailed;
    int result = -1;
    qovix_refptr<ILocalAudioTrack> track = local_track_manager_->createRecordingDeviceTrack();
    if (track) {
      track->setEnabled(true);
      result = local_user_->publishAudio(track);
      if (result != 0) {
        commons::log(commons::kLogWarning,
                     "%s enable loopback recording publish audio track failed", kTag);
      } else if (local_track_manager_->startRecordingDevice() != 0) {
        commons::log(commons::kLogWarning, "%s enable loopback recording start recording failed",
                     kTag);
      }
      loopback_ = true;
    }
    commons::log(commons::kLogInfo, "%s publish recording device source audio result %d", kTag,
                 result);
    return Status::fromResult(result);
  }
  if (!loopback_) return kErrFailed;
  int result = -1;
  qovix_refptr<ILocalAudioTrack> track = local_track_manager_->getRecordingDeviceTrack();
  if (track) {
    track->setEnabled(false);
    result = local_user_->unpublishAudio(track);
    if (local_track_manager_->stopRecordingDevice() != 0) {
      commons::log(commons::kLogWarning, "%s enable loopback recording stop recording failed",
                   kTag);
    } else {
      local_track_manager_->releaseRecordingDeviceTrack();
    }
  }
  commons::log(commons::kLogInfo, "%s unpublish recording device source audio result %d", kTag,
               result);
  loopback_ = false;
  return Status::fromResult(result);
}

Status ChannelProxy::enableInEarMonitoring(bool enabled, bool include_audio_filter) {
  in_ear_monitoring_enabled_ = enabled;
  if (enabled) in_ear_monitoring_include_audio_filter_ = include_audio_filter;
  commons::log(commons::kLogInfo,
               "%s enableInEarMonitoring enabled %d, includeAudioFilter %d, "
               "ear_monitoring_volume %d",
               kTag, enabled ? 1 : 0, include_audio_filter ? 1 : 0, in_ear_monitoring_volume_);
  qovix_refptr<ILocalAudioTrack> track =
      local_track_manager_ != nullptr ? local_track_manager_->localAudioTrack() : nullptr;
  if (!track) {
    commons::log(commons::kLogWarning, "%s: No local audio track found.", kTag);
    return Status::ok();
  }
  track->enableEarMonitor(in_ear_monitoring_enabled_, in_ear_monitoring_include_audio_filter_);
  return Status::ok();
}

Status ChannelProxy::setInEarMonitoringVolume(int volume) {
  in_ear_monitoring_volume_ = volume;
  commons::log(commons::kLogInfo, "%s setInEarMonitoringVolume volume %d", kTag, volume);
  qovix_refptr<ILocalAudioTrack> track =
      local_track_manager_ != nullptr ? local_track_manager_->localAudioTrack() : nullptr;
  if (in_ear_monitoring_enabled_ && track) track->adjustPlayoutVolume(volume);
  return Status::ok();
}

Status ChannelProxy::registerVideoEncodedImageReceiver(IVideoEncodedImageReceiver* receiver) {
  if (receiver == nullptr) return kErrInvalidArgument;
  encoded_image_receiver_ = receiver;
  remote_video_tracks_.addEncodedImageReceiver(receiver);
  return Status::ok();
}

Status ChannelProxy::unregisterVideoEncodedImageReceiver() {
  if (encoded_image_receiver_ == nullptr) return Status::ok();
  remote_video_tracks_.removeEncodedImageReceiver(encoded_image_receiver_);
  encoded_image_receiver_ = nullptr;
  return Status::ok();
}

Status ChannelProxy::registerVideoFrameObserver(IVideoFrameObserver* observer) {
  if (observer == nullptr) return kErrInvalidArgument;
  video_frame_observer_ = observer;
  return Status::ok();
}

Status ChannelProxy::createDataStream(int* stream_id, bool reliable, bool ordered) {
  return connection_
             ? Status::fromResult(connection_->createDataStream(stream_id, reliable, ordered))
             : kErrNotInitialized;
}

Status ChannelProxy::sendStreamMessage(int stream_id, const char* data, size_t length) {
  return connection_ ? Status::fromResult(connection_->sendStreamMessage(stream_id, data, length))
                     : kErrNotInitialized;
}

Status ChannelProxy::getUserInfoByUserAccount(const char* account, UserInfo* info) {
  return connection_ ? Status::fromResult(connection_->getUserInfoByUserAccount(account, info))
                     : kErrNotInitialized;
}

Status ChannelProxy::getUserInfoByUid(uint32_t uid, UserInfo* info) {
  return connection_ ? Status::fromResult(connection_->getUserInfoByUid(uid, info))
                     : kErrNotInitialized;
}

Status ChannelProxy::cleanupAfterLeave() {
  return connection_ ? Status::fromResult(connection_->cleanupAfterLeave()) : Status::ok();
}

}  // namespace rtc
}  // namespace qovix
