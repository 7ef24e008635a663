#include "sek_sdk_private/src/call_types/capability.h"

#include <utility>

#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace rtc {
namespace {

constexpr size_t kBitmapBytes = 32;

}  // namespace

CapabilityBits capabilityBitsFromMap(const CapabilityMap& map) {
  CapabilityBits bits;
  for (const auto& [type, entries] : map.types) {
    std::bitset<256> set;
    for (const CapabilityEntry& entry : entries) set.set(entry.id);
    if (set.any()) bits[type] = set;
  }
  return bits;
}

CapabilityMap capabilityMapFromBits(const CapabilityBits& bits) {
  CapabilityMap map;
  for (const auto& [type, set] : bits) {
    if (set.none()) continue;
    std::vector<CapabilityEntry>& entries = map.types[type];
    for (size_t id = 0; id < set.size(); ++id)
      if (set.test(id)) entries.push_back(CapabilityEntry{static_cast<uint8_t>(id), std::string()});
  }
  return map;
}

std::string packCapabilityText(const CapabilityBits& bits) {
  if (bits.empty()) return std::string();
  commons::Packer packer;
  packer.putUint16(static_cast<uint16_t>(bits.size()));
  for (const auto& [type, set] : bits) {
    uint8_t bytes[kBitmapBytes] = {};
    size_t used = 0;
    for (size_t id = 0; id < set.size(); ++id) {
      if (!set.test(id)) continue;
      bytes[id / 8] |= static_cast<uint8_t>(1u << (id % 8));
      used = id / 8 + 1;
    }
    packer.putUint8(type);
    packer.putBytes(bytes, used);
  }
  if (packer.finish() != 0) return std::string();
  return packer.packed();
}

bool parseCapabilityText(const std::string& text, CapabilityBits& bits, int& records) {
  commons::Unpacker reader(text.data(), text.size(), 2);
  uint16_t count = reader.getUint16();
  CapabilityBits parsed;
  for (uint16_t i = 0; i < count && reader.ok(); ++i) {
    uint8_t type = reader.getUint8();
    uint16_t length = reader.getUint16();
    if (!reader.ok() || reader.remaining() < length) return false;
    const uint8_t* bytes = reader.data() + reader.position();
    std::bitset<256> set;
    for (size_t k = 0; k < length && k < kBitmapBytes; ++k)
      for (size_t j = 0; j < 8; ++j)
        if ((bytes[k] >> j) & 1u) set.set(k * 8 + j);
    parsed[type] = set;  // a repeated type takes its last record
    reader.skip(length);
  }
  if (!reader.ok()) return false;
  records = count;
  bits = std::move(parsed);
  return true;
}

void CapabilityManager::onRemoteCapabilitySetChanged(const std::string& text) {
  CapabilityBits bits;
  int records = 0;
  if (!parseCapabilityText(text, bits, records)) {
    commons::log(commons::kLogWarning, "[cap] malformed capability set of %d bytes dropped",
                 static_cast<int>(text.size()));
    return;
  }
  commons::log(commons::kLogInfo, "[cap] onRemoteCapabilitySetChanged, capability_set size: %d",
               records);
  if (observer_) observer_(capabilityMapFromBits(bits));
}

std::string CapabilityManager::getCapabilityText() {
  if (!text_.empty()) return text_;
  if (!provider_) return std::string();
  CapabilityMap map;
  provider_(map);
  if (map.empty()) return std::string();
  local_bits_ = capabilityBitsFromMap(map);
  text_ = packCapabilityText(local_bits_);
  return text_;
}

CapabilitySync::CapabilitySync(CapabilityManager* manager, TimerFactory timers,
                               AckSender ack_sender, SetSender set_sender)
    : manager_(manager),
      timers_(std::move(timers)),
      ack_sender_(std::move(ack_sender)),
      set_sender_(std::move(set_sender)) {}

CapabilitySync::~CapabilitySync() { reset(); }

void CapabilitySync::setCapabilityText(std::string text) {
  if (text == text_) return;
  timer_.reset();
  text_ = std::move(text);
  ++local_sequence_;
  sync();
}

void CapabilitySync::sync() {
  if (!timer_ && timers_) timer_ = timers_([this] { sync(); }, kResendMs);
  commons::log(commons::kLogInfo, "[cap] synchronise capability set with seq: %llu",
               static_cast<unsigned long long>(local_sequence_));
  if (set_sender_) set_sender_(local_sequence_, text_);
}

void CapabilitySync::reset() {
  timer_.reset();
  latest_remote_ = 0;
  text_.clear();
}

void CapabilitySync::onCapabilitySet(uint64_t sequence, const std::string& text) {
  if (ack_sender_) ack_sender_(sequence, 0);
  if (sequence > latest_remote_) {
    commons::log(commons::kLogInfo, "[cap] Receive the capability with seq: %llu",
                 static_cast<unsigned long long>(sequence));
    latest_remote_ = sequence;
    if (manager_ != nullptr) manager_->onRemoteCapabilitySetChanged(text);
  } else {
    commons::log(commons::kLogInfo,
                 "[cap] Receive the old capability set version: %llu, while the latest is %llu",
                 static_cast<unsigned long long>(sequence),
                 static_cast<unsigned long long>(latest_remote_));
  }
}

void CapabilitySync::onCapabilitySetAck(uint64_t sequence) {
  if (sequence == local_sequence_) {
    commons::log(commons::kLogInfo, "[cap] Received capability set ack seq: %llu",
                 static_cast<unsigned long long>(sequence));
    timer_.reset();
  } else {
    commons::log(commons::kLogInfo, "[cap] Received capability set ack seq: %llu != %llu",
                 static_cast<unsigned long long>(sequence),
                 static_cast<unsigned long long>(local_sequence_));
  }
}

}  // namespace rtc
}  // namespace qovix
