#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_TX_MIXER_CORE_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_TX_MIXER_CORE_H_

// The engine's transmit mixer, made apart from the rest of the engine: the
// audio nodes and the audio engine wrappers each declare mixer-source and
// frame-sink interfaces of their own under the same names, so no file may
// see both. This header shows neither; the engine reaches the mixer through
// the functions below.
//
//   auto tx = makeTxMixerCore(worker, "tx_mixer", record_statistic);
//   setTxMixerTransport(tx.get(), engine_transport);
//   addTxMixerSource(tx.get(), source);  // mixed every 10 ms into the transport
//
// Thread: as AudioMixerWrapper (its transport changes run on its worker).

#include <memory>
#include <string>

#include "media_engine2/webrtc/modules/audio_mixer/audio_mixer.h"
#include "media_engine2/webrtc/rtc_base/scoped_ref_ptr.h"

namespace webrtc {
class AudioTransport;
}  // namespace webrtc

namespace qovix {
namespace commons {
class BaseWorker;
}  // namespace commons
namespace util {
class ResampleStatistic;
}  // namespace util

namespace rtc {

class AudioMixerWrapper;
class TxMixerCore;
struct AudioTxMixerRecord;

// Null without a worker.
std::shared_ptr<TxMixerCore> makeTxMixerCore(
    std::shared_ptr<commons::BaseWorker> worker, const std::string& name,
    ::rtc::scoped_refptr<util::ResampleStatistic> statistic);
// Null stops the delivery of mixed frames.
void setTxMixerTransport(TxMixerCore* core, webrtc::AudioTransport* transport);
// The mixer the tracks add sources to and attach send streams with.
AudioMixerWrapper* txMixerWrapper(TxMixerCore* core);
// `source` as one of the mixer's sources (at most three): false when
// refused. Both are synchronous tasks on the mixer's worker, so once the
// removal returns no mix is inside `source`.
bool addTxMixerSource(TxMixerCore* core, webrtc::AudioMixer::Source* source);
void removeTxMixerSource(TxMixerCore* core, webrtc::AudioMixer::Source* source);
// The audio scenario the mixer's send streams are configured for.
void setTxMixerAudioScenario(TxMixerCore* core, int scenario);
// The mixer's state as the statistics collector keeps it: the channel
// profile it was attached with (its codec key), its audio profile and
// scenario, its sources, its send stream's SSRC as its id and whether it
// sends. The sources are counted by a synchronous task on the mixer's
// worker, which never waits on another worker.
AudioTxMixerRecord txMixerStatsRecord(AudioMixerWrapper* mixer);

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_ENGINE_TX_MIXER_CORE_H_
