#include "sek_sdk_private/src/call_engine/network_qos/network_qos_observer.h"

#include <algorithm>
#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/packer/packer.h"
#include "sek_sdk/src/utils/system/clock.h"

namespace qovix {
namespace rtc {
namespace {

template <typename T>
T call(const std::function<T()>& f) {
  return f ? f() : T();
}

// The newest sample of `samples`, 0 without one.
uint32_t newest(const std::deque<uint32_t>& samples) {
  return samples.empty() ? 0 : samples.back();
}

}  // namespace

bool LossWindow::add(uint32_t up, uint32_t down, int64_t now_ms) {
  if (up > 100 || down > 100) {
    commons::log(commons::kLogWarning, "[tactics] invalid lost rate found, up(%u), down(%u)", up,
                 down);
    return false;
  }
  if (!uplink_.empty() && (times_.empty() || times_.front() + kMaxAgeMs < now_ms)) {
    uplink_.clear();
    downlink_.clear();
    times_.clear();
  }
  while (uplink_.size() > kMaxSamples - 1) {
    uplink_.pop_front();
    if (!downlink_.empty()) downlink_.pop_front();
    if (!times_.empty()) times_.pop_front();
  }
  uplink_.push_back(up);
  downlink_.push_back(down);
  times_.push_back(now_ms);
  return true;
}

NetworkQosObserver::NetworkQosObserver(QosObserverHost host) : host_(std::move(host)) {}

int64_t NetworkQosObserver::now() const {
  return host_.tickMs ? host_.tickMs() : static_cast<int64_t>(commons::tickMs());
}

void NetworkQosObserver::onLinkStats(uint32_t link_id, const QosLinkStats& stats) {
  const int64_t t = now();
  link_windows_[link_id].add(stats.audioUpLoss, stats.audioDownLoss, t);
  video_window_.add(stats.videoUpLoss, stats.videoDownLoss, t);
  rtt_ = stats.rtt;
}

void NetworkQosObserver::onLossReport(uint32_t /*link_id*/, const SpeakerLossReport& report) {
  jitter95_ = report.entry.jitter95();
  commons::log(
      commons::kLogInfo, "[tactics] Bwe speaker audio lost(400/800/5000):%u/%u/%u rtt:%u\n",
      static_cast<unsigned>(report.entry.lost400), static_cast<unsigned>(report.entry.lost800),
      static_cast<unsigned>(report.entry.lost5000), static_cast<unsigned>(report.entry.rtt));
}

void NetworkQosObserver::onPeerOffline(uint32_t uid) { peers_.erase(uid); }

int32_t NetworkQosObserver::uplinkLossRate() const {
  int32_t v = -1;
  if (!call(host_.localVideoOff)) {
    const std::deque<uint32_t>& video = video_window_.uplink();
    v = 0;
    if (!video.empty()) {
      v = static_cast<int32_t>(video.back());
      if (video.back() > 100) {
        commons::log(commons::kLogWarning, "[tactics] invalid uplink video lost rate = %d", v);
        v = -1;
      }
    }
  }
  if (!call(host_.localAudioOff)) {
    uint32_t a = 0;
    for (const auto& entry : link_windows_) a = std::max(a, newest(entry.second.uplink()));
    v = std::max(v, static_cast<int32_t>(a));
  }
  if (commons::shouldLog(commons::kLogDebug))
    commons::log(commons::kLogDebug, "[tactics] uplink lostrate = %d", v);
  return v;
}

int32_t NetworkQosObserver::downlinkLossRate() const {
  int32_t v = -1;
  if (!call(host_.muteVideoPeers)) {
    const std::deque<uint32_t>& video = video_window_.downlink();
    v = 0;
    if (!video.empty()) {
      v = static_cast<int32_t>(video.back());
      if (video.back() > 100) {
        commons::log(commons::kLogWarning, "[tactics] invalid downlink video lost rate = %d", v);
        v = -1;
      }
    }
  }
  if (!call(host_.muteAudioPeers)) {
    uint32_t a = 0;
    for (const auto& entry : link_windows_) a = std::max(a, newest(entry.second.downlink()));
    v = std::max(v, static_cast<int32_t>(a));
  }
  if (commons::shouldLog(commons::kLogDebug))
    commons::log(commons::kLogDebug, "[tactics] downlink lostrate = %d", v);
  return v;
}

uint32_t NetworkQosObserver::gradeOfLoss(int32_t loss, uint32_t rtt, uint32_t jitter95) {
  if (loss == -1) return kQualityUnknown;
  // 64-bit terms: a long round trip or a large jitter would overflow 32 bits
  // and wrap into a good grade.
  const int64_t score = static_cast<int64_t>(loss) * 600000 / 35000 +
                        static_cast<int64_t>(rtt & 0xffff) * 200000 / 1500000 +
                        static_cast<int64_t>(jitter95) * 200000 / 400000;
  const auto s = static_cast<uint64_t>(score);
  if (s < 170) return 1;
  if (s < 360) return 2;
  if (s < 590) return 3;
  if (s < 1000) return 4;
  return kQualityWorst;
}

uint32_t NetworkQosObserver::gradeOfPeer(uint32_t quality, uint32_t loss) {
  if (quality != 0) return quality;
  if (loss > 100) {
    commons::log(commons::kLogError, "[tactics] invalid lostRate(%d)\n", -1);
    return kQualityUnknown;
  }
  if (loss > 20) return 5;
  if (loss > 15) return 4;
  if (loss > 10) return 3;
  if (loss > 5) return 2;
  return 1;
}

void NetworkQosObserver::computeLocalQuality(uint32_t& up, uint32_t& down) const {
  if (call(host_.networkType) == 0) {
    up = down = kQualityDown;
  } else if (!call(host_.linkUp)) {
    up = down = kQualityUnknown;
  } else if (ramp_state_ == 1 && !call(host_.localVideoOff) && call(host_.videoEnabled)) {
    up = down = kQualityRampingUp;
  } else {
    if (commons::shouldLog(commons::kLogDebug))
      commons::log(commons::kLogDebug, "[tactics] Rtt = %u, jitter95 = %u", rtt_, jitter95_);
    up = gradeOfLoss(uplinkLossRate(), rtt_, jitter95_);
    down = gradeOfLoss(downlinkLossRate(), rtt_, jitter95_);
  }
}

void NetworkQosObserver::updateQos() {
  computeLocalQuality(up_quality_, down_quality_);
  if (commons::shouldLog(commons::kLogDebug))
    commons::log(commons::kLogDebug, "[tactics] local qos uplink = %u downlink = %u\n", up_quality_,
                 down_quality_);
  if (host_.onNetworkQuality) host_.onNetworkQuality(0, up_quality_, down_quality_);
  if (call(host_.networkType) == 0 || !call(host_.linkUp)) return;
  for (const auto& entry : peers_) {
    if (entry.first == 0) continue;
    const uint32_t up = gradeOfPeer(entry.second.upQuality, entry.second.upLoss);
    const uint32_t down = gradeOfPeer(entry.second.downQuality, entry.second.downLoss);
    if (commons::shouldLog(commons::kLogDebug))
      commons::log(commons::kLogDebug,
                   "[tactics] peer qos uid = %u, uplink_qos = %d, downlink_qos = %d\n", entry.first,
                   static_cast<int>(up), static_cast<int>(down));
    if (host_.onNetworkQuality) host_.onNetworkQuality(entry.first, up, down);
  }
}

void NetworkQosObserver::onQosPacket(uint32_t sender_uid, const std::string& bytes) {
  const size_t n = bytes.size();
  if (n < commons::kFrameHeaderSize) return;
  commons::Unpacker header(bytes.data(), n);
  const uint16_t length = header.getUint16();
  const uint16_t server_type = header.getUint16();
  const uint16_t uri = header.getUint16();
  if (n < length) {
    commons::log(commons::kLogError,
                 "[tactics] lastmile packet length %u exceeded data length %u!\n",
                 static_cast<unsigned>(length), static_cast<unsigned>(n));
    return;
  }
  if (server_type != kPeerQosServerType) {
    if (commons::shouldLog(commons::kLogDebug))
      commons::log(commons::kLogDebug, "[tactics] lastmile packet server:%u type error!\n",
                   static_cast<unsigned>(server_type));
    return;
  }
  if (uri != kPeerQosUri || length < commons::kFrameHeaderSize) return;
  // The reader covers exactly the message, so the short and long forms are
  // told apart by its length; a body shorter than its form is dropped.
  commons::Unpacker reader(bytes.data(), length, 2);
  PeerQosMessage message;
  if (!message.unmarshal(reader)) return;
  // The relay names the sender; a uid of 0 is nobody.
  if (sender_uid == 0) return;
  auto it = peers_.find(sender_uid);
  if (it == peers_.end()) {
    if (peers_.size() >= kMaxPeers) return;
    it = peers_.emplace(sender_uid, PeerEntry()).first;
  }
  PeerEntry& entry = it->second;
  const auto& f = message.fields;
  entry.downLoss = f[PeerQosMessage::kDQos];
  entry.upLoss = f[PeerQosMessage::kUQos];
  entry.longForm = length > PeerQosMessage::kShortFormMaxLength;
  if (entry.longForm) {
    entry.downQuality = f[PeerQosMessage::kDQuality] <= 8 ? f[PeerQosMessage::kDQuality] : 0;
    entry.upQuality = f[PeerQosMessage::kUQuality] <= 8 ? f[PeerQosMessage::kUQuality] : 0;
  }
  if (commons::shouldLog(commons::kLogDebug))
    commons::log(commons::kLogDebug,
                 "[tactics] audio peer uid %u seq %u codec:%u rPkCount %u sPkCount %u netType %u "
                 "poorDevice %u PkLst %u frameLst %u rtt %u jitter %u FEC %u:%u maxLst %u uQos %u "
                 "dQos %u\n",
                 f[PeerQosMessage::kUid], f[PeerQosMessage::kSeq], f[PeerQosMessage::kCodec],
                 f[PeerQosMessage::kRPkCount], f[PeerQosMessage::kSPkCount],
                 f[PeerQosMessage::kNetType], f[PeerQosMessage::kPoorDevice],
                 f[PeerQosMessage::kPkLst], f[PeerQosMessage::kFrameLst], f[PeerQosMessage::kRtt],
                 f[PeerQosMessage::kJitter], f[PeerQosMessage::kFec1], f[PeerQosMessage::kFec2],
                 f[PeerQosMessage::kMaxLst], f[PeerQosMessage::kUQos], f[PeerQosMessage::kDQos]);
}

void NetworkQosObserver::sendQosSummary() {
  if (call(host_.onlineCount) > 4) return;
  uint32_t downlost = 0;
  uint32_t uplost = 0;
  for (const auto& entry : link_windows_) {
    const std::deque<uint32_t>& down = entry.second.downlink();
    if (down.size() == LossWindow::kMaxSamples) {
      // The newest sample weighs as much as the eight before it together.
      uint32_t sum = 8 * down.back();
      for (size_t i = down.size() - 9; i < down.size() - 1; ++i) sum += down[i];
      downlost = std::max(downlost, sum / 16);
    }
    uplost = std::max(uplost, newest(entry.second.uplink()));
  }
  if (downlost > 100) downlost = 0;
  const int32_t link_term = uplost > 100 ? -1 : static_cast<int32_t>(uplost);
  if (uplost > 100) uplost = 0;

  PeerQosMessage message;
  message.fields[PeerQosMessage::kUid] = call(host_.localUid);
  message.fields[PeerQosMessage::kDQos] = downlost;
  message.fields[PeerQosMessage::kUQos] = uplost;
  message.fields[PeerQosMessage::kDQuality] = down_quality_;
  message.fields[PeerQosMessage::kUQuality] = up_quality_;
  commons::Packer packer;
  if (message.pack(packer) != 0) return;
  const std::string bytes = packer.packed();

  uint32_t peer_max = 0;
  for (const auto& entry : peers_) peer_max = std::max(peer_max, entry.second.downLoss);
  const auto s = static_cast<int32_t>(peer_max + static_cast<uint32_t>(link_term));
  const int32_t count = std::min(s / 30 + 1, 3);
  if (s >= -29 && host_.sendPeerPacket) {
    for (int32_t i = 0; i < count; ++i) host_.sendPeerPacket(bytes);
  }
  if (commons::shouldLog(commons::kLogDebug))
    commons::log(commons::kLogDebug,
                 "[tactics] downlost:%d, uplost:%d, downqos:%d, upqos:%d, max local count:%d\n",
                 static_cast<int>(downlost), static_cast<int>(uplost),
                 static_cast<int>(down_quality_), static_cast<int>(up_quality_), count);
}

void NetworkQosObserver::onJoinChannel(uint32_t target_kbps) {
  target_kbps_ = target_kbps;
  peak_kbps_ = 0;
  current_kbps_ = 0;
  ramp_state_ = 1;
  skip_next_bitrate_ = true;
  if (commons::shouldLog(commons::kLogDebug))
    commons::log(commons::kLogDebug, "[tactics] join channel, bitrate:%d\n",
                 static_cast<int>(target_kbps));
}

void NetworkQosObserver::onVideoProfileChanged(uint32_t target_kbps) {
  target_kbps_ = target_kbps;
  if (commons::shouldLog(commons::kLogDebug))
    commons::log(commons::kLogDebug, "[tactics] video profile changed, new bitrate:%d\n",
                 static_cast<int>(target_kbps));
}

void NetworkQosObserver::onBitrate(uint32_t kbps) {
  current_kbps_ = kbps;
  checkRampUp();
}

void NetworkQosObserver::checkRampUp() {
  if (ramp_state_ == 2) return;
  if (skip_next_bitrate_) {
    skip_next_bitrate_ = false;
    return;
  }
  if (static_cast<float>(current_kbps_) > static_cast<float>(target_kbps_) * 0.85f) {
    commons::log(commons::kLogInfo, "[tactics] 85%% to Ramp up finished( %u / %u )\n",
                 current_kbps_, target_kbps_);
    ramp_state_ = 2;
  } else if (current_kbps_ > peak_kbps_) {
    peak_kbps_ = current_kbps_;
    stall_count_ = 0;
  } else if (stall_count_ < 2) {
    ++stall_count_;
  } else {
    commons::log(commons::kLogInfo, "[tactics] Ramp up finished\n");
    ramp_state_ = 2;
  }
}

}  // namespace rtc
}  // namespace qovix
