// Arbitrary stream descriptions through the player source's format check:
// nothing may crash or overflow, and the answer must agree with a plain
// recomputation of the rule (one 16-bit mono or stereo audio stream at
// 8000..48000 Hz in steps of 100 Hz).
//
// Input: a count byte (signed: negative counts must check nothing), then per
// stream the raw bytes of one MediaStreamInfo; missing bytes read as zero.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sek_sdk/src/main/core/media_player/media_player_source_impl.h"

namespace {

using qovix::media::base::MediaStreamInfo;

bool playable(const MediaStreamInfo& info) {
  if (info.mediaStreamType != qovix::media::base::kMediaStreamTypeAudio) return false;
  const int64_t channels = info.audioChannels;
  const int64_t rate = info.audioSampleRate;
  return (channels == 1 || channels == 2) && info.audioBitsPerSample / 8 == 2 && rate >= 8000 &&
         rate <= 48000 && rate % 100 == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The byte read as a two's-complement count: 0x80..0xFF are negative.
  const int64_t count = data[0] < 0x80 ? int64_t{data[0]} : int64_t{data[0]} - 0x100;
  std::vector<MediaStreamInfo> streams;
  size_t at = 1;
  for (int64_t i = 0; i < count; ++i) {
    MediaStreamInfo info;
    std::memset(&info, 0, sizeof(info));
    const size_t take = at < size ? std::min(sizeof(info), size - at) : 0;
    if (take > 0) std::memcpy(&info, data + at, take);
    at += take;
    streams.push_back(info);
  }
  bool expected = false;
  for (const MediaStreamInfo& info : streams) expected = expected || playable(info);
  const bool answer = qovix::rtc::MediaPlayerSourceImpl::checkStreamFormatOf(
      count, [&](int64_t index, MediaStreamInfo* info) {
        if (index < 0 || index >= static_cast<int64_t>(streams.size())) abort();
        *info = streams[static_cast<size_t>(index)];
      });
  if (answer != expected) abort();
  return 0;
}
