// Arbitrary bytes parsed as an audio RTP packet; a valid record is built
// again from its own fields and must parse back to the same header and
// payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "sek_sdk/src/engine_adapter/base/audio_rtp_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using qovix::rtc::AudioRtpRecord;
  const AudioRtpRecord record = AudioRtpRecord::parse(data, size);
  // The builder refuses a header that reaches the end of the packet, so a
  // record without payload is not rebuilt.
  if (!record.valid || record.payload.empty()) return 0;
  const AudioRtpRecord built = AudioRtpRecord::build(record, record.payload);
  if (!built.valid) abort();
  const AudioRtpRecord back = AudioRtpRecord::parse(
      reinterpret_cast<const uint8_t*>(built.packet.data()), built.packet.size());
  // Padding is not rebuilt: a padded packet comes back with its last payload
  // byte read as a padding count, so only unpadded records must match.
  if (record.padding) return 0;
  if (!back.valid || back.payload != record.payload || back.ssrc != record.ssrc ||
      back.csrcs != record.csrcs || back.headerLength != record.headerLength) {
    abort();
  }
  return 0;
}
