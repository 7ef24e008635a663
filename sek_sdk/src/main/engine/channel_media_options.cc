#include "sek_sdk/src/main/engine/channel_media_options.h"

namespace qovix {
namespace rtc {

namespace {

template <typename T>
void append(std::string* out, const char* label, const absl::optional<T>& value) {
  out->append(label);
  out->append(value ? std::to_string(static_cast<int64_t>(*value)) : std::string("empty"));
}

}  // namespace

std::string ChannelMediaOptions::toString() const {
  std::string out;
  append(&out, "publishAudio:", publishAudio);
  append(&out, " publishCustomAudio:", publishCustomAudio);
  append(&out, " publishMediaPlayerAudio:", publishMediaPlayerAudio);
  append(&out, " publishCamera:", publishCamera);
  append(&out, " publishScreen:", publishScreen);
  append(&out, " publishCustomVideo:", publishCustomVideo);
  append(&out, " publishEncodedVideo:", publishEncodedVideo);
  append(&out, " publishMediaPlayerVideo:", publishMediaPlayerVideo);
  append(&out, " publishMediaPlayerId:", publishMediaPlayerId);
  append(&out, " autoSubscribeAudio:", autoSubscribeAudio);
  append(&out, " autoSubscribeVideo:", autoSubscribeVideo);
  append(&out, " enableAudioRecordingOrPlayout:", enableAudioRecordingOrPlayout);
  append(&out, " clientRoleType:", clientRoleType);
  append(&out, " defaultVideoStreamType:", defaultVideoStreamType);
  append(&out, " channelProfile:", channelProfile);
  return out;
}

}  // namespace rtc
}  // namespace qovix
