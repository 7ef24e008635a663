#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_NETWORK_QOS_NETWORK_QOS_OBSERVER_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_NETWORK_QOS_NETWORK_QOS_OBSERVER_H_

// Grades the network of the local user and of every other participant,
// uplink and downlink, from 1 (best) to 5 (worst); 0 unknown, 6 no network,
// 8 while the video still ramps up after the join. Inputs: the loss figures
// of the media-relay links, their round-trip time, the jitter the relay
// reports and the QoS messages (server type 99, uri 2) participants send.
// Every 2000 ms it also tells the others its own figures.
//
// The observer knows nothing of the call: its owner hands it the call's
// state and actions through QosObserverHost and calls the inputs below
// (link statistics, loss reports, join, profile change, peer offline,
// bitrate events, the 2000 ms ticks).
//
//   NetworkQosObserver qos(host);
//   qos.onLinkStats(link, stats);
//   qos.onQosPacket(sender_uid, bytes);
//   qos.updateQos();        // grades to host.onNetworkQuality
//   qos.sendQosSummary();   // the timer's tick
//
// Thread: the major worker (the call's); no member is locked.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include "sek_sdk_private/src/qos_messages/qos_messages.h"

namespace qovix {
namespace rtc {

enum NetworkQuality : uint32_t {
  kQualityUnknown = 0,
  kQualityBest = 1,
  kQualityWorst = 5,
  kQualityDown = 6,
  kQualityRampingUp = 8,
};

// What the observer reads of its call and what it may do there. Empty
// entries read as 0 / false and do nothing.
struct QosObserverHost {
  // 0: the device has no network.
  std::function<int32_t()> networkType;
  // A media-relay link is up.
  std::function<bool()> linkUp;
  std::function<bool()> localAudioOff;
  std::function<bool()> localVideoOff;
  // "rtc.video.enabled", "rtc.video.mute_peers", "rtc.audio.mute_peers".
  std::function<bool()> videoEnabled;
  std::function<bool()> muteVideoPeers;
  std::function<bool()> muteAudioPeers;
  std::function<uint32_t()> localUid;
  std::function<int()> onlineCount;
  // Hands one serialised QoS message to the peers.
  std::function<void(const std::string& message)> sendPeerPacket;
  // (uid, uplink grade, downlink grade); uid 0 is the local user.
  std::function<void(uint32_t uid, uint32_t up, uint32_t down)> onNetworkQuality;
  std::function<int64_t()> tickMs;
};

// Loss percentages of one media-relay link and medium, plus the link's mean
// round-trip time.
struct QosLinkStats {
  uint32_t rtt = 0;
  uint32_t audioUpLoss = 0;
  uint32_t audioDownLoss = 0;
  uint32_t videoUpLoss = 0;
  uint32_t videoDownLoss = 0;
};

// The loss history of one source: at most 16 samples per direction.
class LossWindow {
 public:
  static constexpr size_t kMaxSamples = 16;
  // Samples older than this (the oldest one) start the window afresh.
  static constexpr int64_t kMaxAgeMs = 320000;

  // False (logged) for a figure above 100.
  bool add(uint32_t up, uint32_t down, int64_t now_ms);
  const std::deque<uint32_t>& uplink() const { return uplink_; }
  const std::deque<uint32_t>& downlink() const { return downlink_; }

 private:
  std::deque<uint32_t> uplink_;
  std::deque<uint32_t> downlink_;
  std::deque<int64_t> times_;
};

class NetworkQosObserver {
 public:
  // Participants whose figures are kept; further senders are not graded.
  static constexpr size_t kMaxPeers = 128;
  static constexpr uint32_t kDefaultTargetKbps = 600;
  static constexpr int64_t kSummaryIntervalMs = 2000;

  struct PeerEntry {
    uint32_t upLoss = 0;
    uint32_t downLoss = 0;
    uint32_t upQuality = 0;
    uint32_t downQuality = 0;
    bool longForm = false;
  };

  explicit NetworkQosObserver(QosObserverHost host);

  // Inputs.
  void onLinkStats(uint32_t link_id, const QosLinkStats& stats);
  void onLossReport(uint32_t link_id, const SpeakerLossReport& report);
  void onJoinChannel(uint32_t target_kbps);
  void onVideoProfileChanged(uint32_t target_kbps);
  void onPeerOffline(uint32_t uid);
  // A bitrate event (kind 5 of the event bus) in kbps.
  void onBitrate(uint32_t kbps);
  // A QoS message relayed from `sender_uid`. The entry is the sender's: the
  // uid inside the message is the sender's own claim and is not trusted.
  void onQosPacket(uint32_t sender_uid, const std::string& bytes);

  // Grades and reports (every 2000 ms, from the call's statistics).
  void updateQos();
  // Tells the peers the local figures (the 2000 ms timer).
  void sendQosSummary();

  // Grades.
  void computeLocalQuality(uint32_t& up, uint32_t& down) const;
  static uint32_t gradeOfLoss(int32_t loss, uint32_t rtt, uint32_t jitter95);
  static uint32_t gradeOfPeer(uint32_t quality, uint32_t loss);
  int32_t uplinkLossRate() const;
  int32_t downlinkLossRate() const;

  uint32_t upQuality() const { return up_quality_; }
  uint32_t downQuality() const { return down_quality_; }
  bool rampingUp() const { return ramp_state_ == 1; }
  const std::map<uint32_t, PeerEntry>& peers() const { return peers_; }
  size_t linkCount() const { return link_windows_.size(); }
  uint32_t jitter95() const { return jitter95_; }

 private:
  void checkRampUp();
  int64_t now() const;

  QosObserverHost host_;
  uint32_t up_quality_ = 0;
  uint32_t down_quality_ = 0;
  uint32_t rtt_ = 0;
  uint32_t jitter95_ = 0;
  std::map<uint32_t, LossWindow> link_windows_;
  LossWindow video_window_;
  std::map<uint32_t, PeerEntry> peers_;
  int32_t ramp_state_ = 1;
  uint32_t target_kbps_ = kDefaultTargetKbps;
  uint32_t peak_kbps_ = 0;
  uint32_t current_kbps_ = 0;
  bool skip_next_bitrate_ = false;
  // Bitrate events in a row without a new peak; per observer, so that one
  // call's ramp-up does not count against another's.
  uint32_t stall_count_ = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_NETWORK_QOS_NETWORK_QOS_OBSERVER_H_
