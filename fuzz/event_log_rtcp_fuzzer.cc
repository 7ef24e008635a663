// Reads arbitrary bytes as an RTCP packet handed to the event log. The blocks
// the encoder keeps must fit its working buffer, come whole from the input,
// walk again to themselves, and the record must read back with them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "logging/rtc_event_log/rtc_event_log.pb.h"
#include "media_engine2/webrtc/logging/rtc_event_log/encoder/rtc_event_log_encoder_legacy.h"
#include "media_engine2/webrtc/logging/rtc_event_log/media_log_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using webrtc::RtcEventLogEncoderLegacy;
  const std::string kept = RtcEventLogEncoderLegacy::LoggedRtcpBlocks(data, size);
  if (kept.size() > RtcEventLogEncoderLegacy::kMaxRtcpLogBytes || kept.size() > size) abort();
  const auto* kept_data = reinterpret_cast<const uint8_t*>(kept.data());
  if (RtcEventLogEncoderLegacy::LoggedRtcpBlocks(kept_data, kept.size()) != kept) abort();

  RtcEventLogEncoderLegacy encoder;
  const std::string record = encoder.EncodeEvent(webrtc::LogEventRtcpIn(data, size));
  webrtc::rtclog::EventStream stream;
  if (!stream.ParseFromString(record) || stream.events_size() != 1) abort();
  if (!stream.events(0).has_rtcp() || stream.events(0).rtcp().data() != kept) abort();
  return 0;
}
