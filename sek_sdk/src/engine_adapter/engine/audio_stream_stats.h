#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_AUDIO_STREAM_STATS_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_AUDIO_STREAM_STATS_H_

// The media engine's audio streams in the process's statistics collector:
// the registry a connection's stream builder announces its streams to, and
// how the collector reads them.
//
//   auto registry = std::make_shared<CollectorAudioStreams>(processStatsCollector());
//   AudioStreamBuilder builder(core, call, registry.get(), options);
//   readers.audioSendStream = readAudioSendStreamStats;
//
// Thread: any for the registry; the collector's major worker for the readers.

#include <memory>
#include <set>

#include "media_engine2/webrtc/audio/audio_receive_stream.h"
#include "media_engine2/webrtc/audio/audio_send_stream.h"
#include "sek_sdk/src/engine_adapter/audio/audio_stream_builder.h"
#include "sek_sdk/src/facilities/stats_events/dispatch/stats_records.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace rtc {

class StatsCollector;

// Adds each stream the call made of real audio streams to `collector` and
// removes it from that same collector before the stream is destroyed (the
// process's collector may have been replaced meanwhile). Streams still
// registered when the registry goes are removed then, so a stream the
// builder could not destroy itself (its call went first) is never read
// after its builder. A null collector registers nothing.
class CollectorAudioStreams : public IAudioStreamStatsRegistry {
 public:
  explicit CollectorAudioStreams(std::shared_ptr<StatsCollector> collector);
  ~CollectorAudioStreams() override;

  void registerAudioSendStream(webrtc::CallAudioSendStream* stream) override;
  void unregisterAudioSendStream(webrtc::CallAudioSendStream* stream) override;
  void registerAudioReceiveStream(webrtc::CallAudioReceiveStream* stream) override;
  void unregisterAudioReceiveStream(webrtc::CallAudioReceiveStream* stream) override;

 private:
  const std::shared_ptr<StatsCollector> collector_;
  commons::Mutex mutex_;
  std::set<webrtc::AudioSendStream*> sends_ GUARDED_BY(mutex_);
  std::set<webrtc::AudioReceiveStream*> receives_ GUARDED_BY(mutex_);
};

AudioSendStreamRecord readAudioSendStreamStats(webrtc::AudioSendStream* stream);
AudioReceiveStreamRecord readAudioReceiveStreamStats(webrtc::AudioReceiveStream* stream);

// The records of the streams' statistics; optional figures not set read 0.
AudioSendStreamRecord audioSendStreamRecordOf(const webrtc::AudioSendStream::Stats& stats);
AudioReceiveStreamRecord audioReceiveStreamRecordOf(const webrtc::AudioReceiveStream::Stats& stats);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_AUDIO_STREAM_STATS_H_
