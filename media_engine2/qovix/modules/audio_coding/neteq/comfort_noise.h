#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_COMFORT_NOISE_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_COMFORT_NOISE_H_

// The jitter buffer's comfort-noise operation: hands SID packets to the
// active comfort-noise decoder and renders its noise, fading the first block
// of each period into the end of the played audio. Used under the jitter
// buffer's lock; remade on every sample-rate change.

#include <cstddef>

#include "media_engine2/qovix/modules/audio_coding/neteq/audio_multi_vector.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/decoder_database.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/packet.h"
#include "media_engine2/qovix/modules/audio_coding/neteq/sync_buffer.h"

namespace webrtc {

class ComfortNoise {
 public:
  enum ReturnCodes {
    kOK = 0,
    kUnknownPayloadType = 1,
    kInternalError = 2,
    kMultiChannelNotSupported = 3
  };

  // `decoder_database` and `sync_buffer` are not owned and outlive this.
  ComfortNoise(int fs_hz, DecoderDatabase* decoder_database, SyncBuffer* sync_buffer);
  ComfortNoise(const ComfortNoise&) = delete;
  ComfortNoise& operator=(const ComfortNoise&) = delete;

  // The next Generate starts a new period.
  void Reset();
  // Takes the SID in `packet`. kUnknownPayloadType when its payload type is
  // not registered; kInternalError (nothing changes) for an empty SID.
  int UpdateParameters(const Packet& packet);
  // Writes `requested_length` samples of noise to channel 0 of `output`.
  int Generate(size_t requested_length, AudioMultiVector* output);

 private:
  const int fs_hz_;
  bool first_call_ = true;
  const size_t overlap_length_;
  DecoderDatabase* const decoder_database_;
  SyncBuffer* const sync_buffer_;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_COMFORT_NOISE_H_
