#ifndef SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_MEDIA_OPTIONS_H_
#define SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_MEDIA_OPTIONS_H_

// The publish and subscribe choices the engine passes with a join or an
// update: fifteen optional fields, all absent in a new record; only present
// fields act.
//
//   ChannelMediaOptions options;
//   options.publishAudio = true;
//   log("options[%s]", options.toString().c_str());

#include <cstdint>
#include <string>

#include "absl/types/optional.h"

namespace qovix {
namespace rtc {

struct ChannelMediaOptions {
  absl::optional<bool> publishCamera;
  absl::optional<bool> publishAudio;
  absl::optional<bool> publishScreen;
  absl::optional<bool> publishCustomAudio;
  absl::optional<bool> publishCustomVideo;
  absl::optional<bool> publishEncodedVideo;
  absl::optional<bool> publishMediaPlayerAudio;
  absl::optional<bool> publishMediaPlayerVideo;
  absl::optional<bool> autoSubscribeAudio;
  absl::optional<bool> autoSubscribeVideo;
  // True when absent, for a connection made with these options.
  absl::optional<bool> enableAudioRecordingOrPlayout;
  absl::optional<int32_t> publishMediaPlayerId;
  // 2 is the audience, which never publishes.
  absl::optional<int32_t> clientRoleType;
  absl::optional<int32_t> defaultVideoStreamType;
  absl::optional<int32_t> channelProfile;

  // "publishAudio:1 publishCustomAudio:empty ..." in the log's order.
  std::string toString() const;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_CHANNEL_MEDIA_OPTIONS_H_
