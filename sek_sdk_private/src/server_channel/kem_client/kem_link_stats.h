#ifndef SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_LINK_STATS_H_
#define SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_LINK_STATS_H_

// Traffic statistics of one media-relay link: the round trip of its pings
// (mean of the 4 smallest of the last 8), packets per direction and medium,
// and the up and down loss levels judged at every pong.
//
//   KemLinkStats stats(link_index, tick);
//   stats.countVideoUp();                      // per video packet sent
//   KemLinkQualityReport report;
//   if (stats.onPong(pong, now, report)) context.kemLinkQualitySignal().emit(report);
//
// Thread: the owning client's (the major worker).

#include <cstdint>

#include "sek_sdk/src/utils/system/tick_source.h"
#include "sek_sdk_private/src/link_quality/link_quality.h"
#include "sek_sdk_private/src/server_channel/kem_client/kem_client_interface.h"

namespace qovix {
namespace rtc {

class KemPing1Response;

class KemLinkStats {
 public:
  KemLinkStats(int32_t link_index, const commons::TickSource& tick);

  void reset();
  // One video or re-transfer packet sent.
  void countVideoUp() { ++video_up_sent_; }
  // One received audio packet of `uid`.
  void countAudioDown(uint32_t uid, uint16_t sequence) {
    audio_down_.countPacket(uid, 0, sequence);
  }
  void countVideoDown() { ++video_down_received_; }

  // Takes a pong: a round-trip sample (true when it was kept) and, when
  // both counter maps are there, an evaluation into `report` (then
  // `evaluated` is set).
  bool onPong(const KemPing1Response& pong, KemLinkQualityReport& report, bool& evaluated);

  uint16_t rtt() const { return static_cast<uint16_t>(rtt_.mean()); }
  uint32_t latestRtt() const { return rtt_.current(); }
  size_t rttSamples() const { return rtt_.sampleCount(); }
  // Counters of ping1: audio packets received and expected, packets sent.
  uint32_t audioDownReceived() const { return audio_down_.rxCounter(); }
  uint32_t audioDownExpected() const { return audio_down_.txCounter(); }
  uint32_t videoUpSent() const { return video_up_sent_; }
  // Video-down packets the server sent in the last evaluated window.
  int32_t videoDownExpected() const { return video_down_expected_; }
  // The worse of the up and down levels.
  KemLinkQuality summary() const;
  const LossLevel& upLevel() const { return up_; }
  const LossLevel& downLevel() const { return down_; }

 private:
  int32_t link_index_;
  ChannelRtt rtt_;
  ChannelQos audio_up_;
  ChannelQos audio_down_;
  ChannelQos video_up_;
  ChannelQos video_down_;
  LossLevel up_;
  LossLevel down_;
  uint32_t video_up_sent_ = 0;
  uint32_t video_down_received_ = 0;
  int32_t video_down_expected_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_SERVER_CHANNEL_KEM_CLIENT_KEM_LINK_STATS_H_
