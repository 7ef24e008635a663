#include "sek_sdk/src/utils/net/socket/socks5.h"

#include <algorithm>
#include <cstring>

namespace qovix {
namespace commons {
namespace {

constexpr uint8_t kVersion = 5;
constexpr uint8_t kAddressIpv4 = 1;
constexpr uint8_t kAddressDomain = 3;
constexpr uint8_t kAddressIpv6 = 4;

}  // namespace

std::vector<uint8_t> socks5Greeting() { return {kVersion, 1, 0}; }

std::vector<uint8_t> socks5ConnectRequestIpv4(const uint8_t address[4], const uint8_t port[2]) {
  return {kVersion,   1,          0,          kAddressIpv4, address[0],
          address[1], address[2], address[3], port[0],      port[1]};
}

void Socks5ReplyReader::reset() {
  phase_ = Phase::kMethod;
  held_ = 0;
  reply_code_ = kNoReply;
}

size_t Socks5ReplyReader::connectReplyLength() const {
  // Version, reply, reserved, address type, address, port.
  if (held_ < 4) return 4;
  switch (buffer_[3]) {
    case kAddressIpv4:
      return 4 + 4 + 2;
    case kAddressIpv6:
      return 4 + 16 + 2;
    case kAddressDomain:
      return held_ < 5 ? 5 : 4 + 1 + static_cast<size_t>(buffer_[4]) + 2;
    default:
      return 0;
  }
}

Socks5ReplyReader::Result Socks5ReplyReader::feed(const uint8_t* data, size_t length,
                                                  size_t* consumed) {
  size_t used = 0;
  Result result = Result::kNeedMore;
  while (used < length && result == Result::kNeedMore) {
    if (phase_ == Phase::kDone) {
      result = Result::kRejected;
      break;
    }
    if (phase_ == Phase::kMethod) {
      buffer_[held_++] = data[used++];
      if (held_ < 2) continue;
      held_ = 0;
      if (buffer_[0] == kVersion && buffer_[1] == 0) {
        phase_ = Phase::kConnect;
        result = Result::kMethodAccepted;
      } else {
        phase_ = Phase::kDone;
        result = Result::kRejected;
      }
      continue;
    }
    // Connect reply: take bytes one header field at a time so that the total
    // length is known before the address is read.
    size_t need = connectReplyLength();
    if (need == 0) {
      phase_ = Phase::kDone;
      result = Result::kRejected;
      break;
    }
    size_t take = std::min(need - held_, length - used);
    memcpy(buffer_ + held_, data + used, take);
    held_ += take;
    used += take;
    if (held_ >= 2 && (buffer_[0] != kVersion || buffer_[1] != 0)) {
      reply_code_ = buffer_[1];
      phase_ = Phase::kDone;
      result = Result::kRejected;
      break;
    }
    if (held_ < 4) continue;
    need = connectReplyLength();
    if (need == 0) {
      phase_ = Phase::kDone;
      result = Result::kRejected;
      break;
    }
    if (held_ == need) {
      reply_code_ = 0;
      phase_ = Phase::kDone;
      result = Result::kConnected;
    }
  }
  if (consumed != nullptr) *consumed = used;
  return result;
}

}  // namespace commons
}  // namespace qovix
