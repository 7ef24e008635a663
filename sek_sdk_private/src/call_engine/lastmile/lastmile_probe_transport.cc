#include "sek_sdk_private/src/call_engine/lastmile/lastmile_probe_transport.h"

#include <utility>

#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/uuid.h"

namespace qovix {
namespace rtc {
namespace {

constexpr uint32_t kMinIntervalMs = 2;
constexpr uint32_t kMinUplinkValue = 2;

// Digits and exactly three dots, not the all-zero address.
bool isDottedQuad(const std::string& ip) {
  if (ip.empty() || ip == "0.0.0.0") return false;
  int dots = 0;
  for (char c : ip) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

}  // namespace

const char* LastmileProbeTransport::stateName(int state) {
  switch (state) {
    case kNotReady:
      return "NotReady";
    case kReady:
      return "Ready";
    case kPingPong:
      return "PingPong";
    case kUplinkDetecting:
      return "Uplink Detecting";
    case kDownlinkDetecting:
      return "Downlink Detecting";
    default:
      return "Unknown";
  }
}

LastmileProbeTransport::LastmileProbeTransport(LastmileTransportHost host,
                                               ILastmileDetectionObserver* observer)
    : host_(std::move(host)), observer_(observer) {
  host_.clock.tick = commons::tickSourceOr(std::move(host_.clock.tick));
  key_ = host_.key.empty() ? commons::generateUuid() : host_.key;
}

LastmileProbeTransport::~LastmileProbeTransport() {
  cancelTimers();
  link_.reset();
}

void LastmileProbeTransport::cancelTimers() {
  send_timer_.reset();
  resend_timer_.reset();
}

void LastmileProbeTransport::prepare() {
  cancelTimers();
  link_.reset();
  state_ = kNotReady;
  seq_ = 0;
  version_ = 0;
  if (host_.requestServer) host_.requestServer(key_);
}

int LastmileProbeTransport::startPingPong(uint32_t interval_ms, uint16_t packet_bytes) {
  if (interval_ms < kMinIntervalMs || packet_bytes > kLastmileMaxPadding)
    return errorResult(kErrInvalidArgument);
  cancelTimers();
  seq_ = 0;
  if (state_ == kNotReady) return errorResult(kErrNotReady);
  state_ = kPingPong;
  pings_sent_ = 0;
  ping_packet_bytes_ = packet_bytes;
  sendPing();
  if (observer_ != nullptr) observer_->onDetectionResponse(0, 0, nullptr);
  if (host_.clock.makeTimer)
    send_timer_ = host_.clock.makeTimer(interval_ms, [this] { sendPing(); });
  return 0;
}

int LastmileProbeTransport::startUplinkDetection(uint32_t uplink_value, uint32_t interval_ms,
                                                 uint16_t packet_bytes) {
  if (uplink_value < kMinUplinkValue || interval_ms < kMinIntervalMs ||
      packet_bytes > kLastmileMaxPadding)
    return errorResult(kErrInvalidArgument);
  const int result = sendRequest(0, 0, uplink_value);
  if (result != 0) return result;
  state_ = kUplinkDetecting;
  uplink_interval_ms_ = interval_ms;
  uplink_packet_bytes_ = packet_bytes;
  return 0;
}

int LastmileProbeTransport::startDownlinkDetection(uint32_t kbps, uint32_t duration_ms) {
  const int result = sendRequest(kbps, duration_ms, 0);
  if (result != 0) return result;
  state_ = kDownlinkDetecting;
  return 0;
}

void LastmileProbeTransport::stop() {
  cancelTimers();
  seq_ = 0;
  if (state_ != kNotReady) state_ = kReady;
}

int LastmileProbeTransport::sendRequest(uint32_t kbps, uint32_t duration_ms,
                                        uint32_t uplink_value) {
  cancelTimers();
  seq_ = 0;
  if (state_ == kNotReady) return errorResult(kErrNotReady);
  state_ = kReady;
  ++version_;
  request_.version = version_;
  request_.downlinkKbps = kbps;
  request_.downlinkDurationMs = duration_ms;
  request_.ticket = ticket_;
  request_.uplinkValue = uplink_value;
  request_first_sent_ms_ = host_.clock.tick();
  request_due_ms_ = request_first_sent_ms_;
  request_.sendTimeMs = request_first_sent_ms_;
  send(request_);
  if (host_.clock.makeTimer)
    resend_timer_ = host_.clock.makeTimer(kResendTickMs, [this] { onResendTick(); });
  return 0;
}

bool LastmileProbeTransport::linkReady() {
  if (!link_) return false;
  if (link_->isConnected()) return true;
  link_->connect(server_address_);
  commons::log(commons::kLogError, "[lastmile] socket not ready");
  return false;
}

void LastmileProbeTransport::send(const commons::PackableMessage& message) {
  if (linkReady()) link_->sendMessage(message);
}

void LastmileProbeTransport::sendPing() {
  if (state_ != kPingPong) return;
  ++pings_sent_;
  DetectionPing ping;
  ping.seq = seq_++;
  ping.sendTimeMs = host_.clock.tick();
  ping.padding.assign(ping_packet_bytes_, '\0');
  send(ping);
}

void LastmileProbeTransport::startUplinkData() {
  if (state_ != kUplinkDetecting) {
    commons::log(commons::kLogWarning, "[lastmile] Invalid status to detect uplink, %d", state_);
    return;
  }
  if (!send_timer_ && host_.clock.makeTimer)
    send_timer_ = host_.clock.makeTimer(uplink_interval_ms_, [this] { sendUplinkData(); });
  sendUplinkData();
}

void LastmileProbeTransport::sendUplinkData() {
  if (state_ != kUplinkDetecting) return;
  DetectionData data;
  data.seq = seq_++;
  data.version = version_;
  data.padding.assign(uplink_packet_bytes_, '\0');
  send(data);
}

void LastmileProbeTransport::onResendTick() {
  if (!linkReady()) return;
  const uint64_t now = host_.clock.tick();
  if (now < request_due_ms_) return;
  const uint64_t elapsed = now - request_first_sent_ms_;
  if (elapsed >= 30000) {
    request_due_ms_ = now + 30000;
  } else if (elapsed >= 10000) {
    request_due_ms_ = now + 10000;
  } else if (elapsed >= 2000) {
    request_due_ms_ = now + 2000;
  }
  request_.version = version_;
  request_.sendTimeMs = now;
  link_->sendMessage(request_);
}

void LastmileProbeTransport::onApAnswer(const ApEvent& event) {
  if (event.kindBits != base::kApKindLastmile) return;
  if (event.result != 0) {
    commons::log(commons::kLogWarning, "[lastmile] ap failed with code %d",
                 static_cast<int>(event.result));
    return;
  }
  if (state_ != kNotReady) return;
  if (event.addresses.empty()) {
    commons::log(commons::kLogWarning, "[lastmile] ap return with no address");
    return;
  }
  const bool ipv6_only = host_.ipv6Only && host_.ipv6Only();
  const ApServerAddress* chosen = nullptr;
  for (const ApServerAddress& entry : event.addresses) {
    const bool fits = ipv6_only ? entry.ip.find(':') != std::string::npos : isDottedQuad(entry.ip);
    if (fits) {
      chosen = &entry;
      break;
    }
  }
  if (chosen == nullptr) {
    commons::log(commons::kLogWarning,
                 "[lastmile] ap return with %d %s addresses but network is %s",
                 static_cast<int>(event.addresses.size()), ipv6_only ? "ipv4" : "ipv6",
                 ipv6_only ? "ipv6" : "ipv4");
    return;
  }
  server_address_ = commons::makeSocketAddress(chosen->ip, chosen->port);
  ticket_ = chosen->ticket;
  state_ = kReady;
  link_.reset();
  if (host_.makeLink) link_.reset(host_.makeLink(this));
  if (!link_) {
    commons::log(commons::kLogWarning, "[lastmile] failed to create transport");
    return;
  }
  link_->connect(server_address_);
}

void LastmileProbeTransport::onLinkConnected(commons::ILink* link, bool connected) {
  if (link != link_.get()) return;
  if (!connected) {
    commons::log(commons::kLogWarning, "[lastmile] transport connect failed");
    return;
  }
  if (observer_ != nullptr) observer_->onDetectionReady();
}

void LastmileProbeTransport::onLinkError(commons::ILink* link, int /*reason*/) {
  if (link != link_.get()) return;
  commons::log(commons::kLogWarning, "[lastmile] transport on error");
}

void LastmileProbeTransport::onLinkPacket(commons::ILink* link, commons::Unpacker& unpacker,
                                          uint16_t /*server_type*/, uint16_t uri) {
  if (link != link_.get()) return;
  // The reader starts after the length field: each message reads its own
  // server type and uri again, then its body, all bounded.
  switch (uri) {
    case kLastmileResponseUri: {
      DetectionResponse message;
      if (message.unmarshal(unpacker)) onResponse(message);
      break;
    }
    case kLastmileDataUri: {
      DetectionData message;
      if (message.unmarshal(unpacker)) onData(message);
      break;
    }
    case kLastmileStatUri: {
      DetectionStat message;
      if (message.unmarshal(unpacker)) onStat(message);
      break;
    }
    case kLastmilePongUri: {
      DetectionPong message;
      if (message.unmarshal(unpacker)) onPong(message);
      break;
    }
    default:
      break;
  }
}

void LastmileProbeTransport::onResponse(const DetectionResponse& message) {
  if (message.version != version_) {
    commons::log(commons::kLogInfo, "[lastmile] ignore response old version %u, current is %u",
                 message.version, version_);
    return;
  }
  if (state_ != kUplinkDetecting && state_ != kDownlinkDetecting) {
    commons::log(commons::kLogWarning, "[lastmile] ignore response with status: %s",
                 stateName(state_));
    return;
  }
  commons::log(commons::kLogInfo, "[lastmile] onDetectionResponse with code %u, ver %u",
               message.code, message.version);
  const int mode = state_ - kPingPong;
  switch (message.code) {
    case kLastmileAccepted:
    case kLastmileAcceptedAlso:
      if (state_ == kUplinkDetecting && resend_timer_) {
        startUplinkData();
        resend_timer_.reset();
        if (observer_ != nullptr) observer_->onDetectionResponse(1, 0, nullptr);
      }
      return;
    case kLastmileRefused1:
      resend_timer_.reset();
      state_ = kReady;
      if (observer_ != nullptr) observer_->onDetectionResponse(mode, 1, nullptr);
      return;
    case kLastmileRefused2:
      resend_timer_.reset();
      state_ = kReady;
      if (observer_ != nullptr) observer_->onDetectionResponse(mode, 2, nullptr);
      return;
    case kLastmileRefusedWithDetails: {
      const LastmileMap details = message.detailsPassedOn();
      resend_timer_.reset();
      state_ = kReady;
      if (observer_ != nullptr) observer_->onDetectionResponse(mode, 3, &details);
      return;
    }
    default:
      resend_timer_.reset();
      state_ = kReady;
      if (observer_ != nullptr) observer_->onDetectionResponse(mode, 4, nullptr);
      return;
  }
}

void LastmileProbeTransport::onData(const DetectionData& message) {
  if (message.version != version_) {
    commons::log(commons::kLogInfo, "[lastmile] ignore data old version %u, current is %u",
                 message.version, version_);
    return;
  }
  if (state_ != kDownlinkDetecting) {
    commons::log(commons::kLogWarning, "[lastmile] ignore data with status: %s", stateName(state_));
    return;
  }
  if (resend_timer_) {
    resend_timer_.reset();
    if (observer_ != nullptr) observer_->onDetectionResponse(2, 0, nullptr);
  }
  if (observer_ != nullptr)
    observer_->onDetectionData(message.seq, static_cast<uint16_t>(message.padding.size()));
}

void LastmileProbeTransport::onStat(const DetectionStat& message) {
  if (message.version != version_) {
    commons::log(commons::kLogInfo, "[lastmile] ignore stat old version %u, current is %u",
                 message.version, version_);
    return;
  }
  if (state_ != kUplinkDetecting) {
    commons::log(commons::kLogWarning, "[lastmile] ignore stat with status: %s", stateName(state_));
    return;
  }
  if (resend_timer_) {
    resend_timer_.reset();
    if (observer_ != nullptr) observer_->onDetectionResponse(1, 0, nullptr);
  }
  if (!send_timer_) startUplinkData();
  auto value = [&](uint8_t key) {
    auto it = message.stats.find(key);
    return it != message.stats.end() ? it->second : 0u;
  };
  if (observer_ != nullptr)
    observer_->onDetectionStat(message.unused, value(0), value(1), value(2));
}

void LastmileProbeTransport::onPong(const DetectionPong& message) {
  if (state_ != kPingPong) {
    commons::log(commons::kLogInfo, "[lastmile] ignore pong in %d status", state_);
    return;
  }
  if (observer_ != nullptr)
    observer_->onDetectionPong(message.seq, message.echoTimeMs, message.serverTimeMs,
                               static_cast<uint16_t>(message.padding.size()));
}

}  // namespace rtc
}  // namespace qovix
