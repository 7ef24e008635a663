#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_CAPABILITY_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_CAPABILITY_H_

// Capability sets: for each capability type (8-bit) the ids (8-bit) that are
// present. The CapabilityManager packs the local set into the capability
// text once per call and turns a received text back into a map; a
// CapabilitySync (one per media-relay link) sends the local text (uri 150)
// every 200 ms until acknowledged (uri 151) and applies newer remote sets.
//
// Capability text (little-endian):
//   u16 total length | u16 record count N | N records ascending by type
//   record: u8 type | u16 byte count L | L bytes of the id bitmap
// bit j of byte k stands for id 8k + j; trailing zero bytes are left out.
//
//   CapabilityManager manager(provider, observer);
//   std::string text = manager.getCapabilityText();   // 09 00 01 00 00 02 00 02 02
//
// Thread: the major worker.

#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk_private/src/call_types/capability_sync_interface.h"

namespace qovix {
namespace rtc {

struct CapabilityEntry {
  uint8_t id = 0;
  std::string value;
};

// Type -> its ids (values are neither sent nor received).
struct CapabilityMap {
  std::map<uint8_t, std::vector<CapabilityEntry>> types;
  bool empty() const { return types.empty(); }
};

using CapabilityBits = std::map<uint8_t, std::bitset<256>>;

// Types without a bit are left out.
CapabilityBits capabilityBitsFromMap(const CapabilityMap& map);
CapabilityMap capabilityMapFromBits(const CapabilityBits& bits);
// The packed text of `bits` (empty for no type).
std::string packCapabilityText(const CapabilityBits& bits);
// Reads a text inside its bytes: a record running past the end, or a count
// the text does not hold, rejects the whole text (false, `bits` untouched).
// Records longer than 32 bytes use their first 32; a repeated type takes its
// last record. `records` is the number of records read.
bool parseCapabilityText(const std::string& text, CapabilityBits& bits, int& records);

class CapabilityManager {
 public:
  using Provider = std::function<void(CapabilityMap&)>;
  using Observer = std::function<void(const CapabilityMap&)>;

  CapabilityManager(Provider provider, Observer observer)
      : provider_(std::move(provider)), observer_(std::move(observer)) {}
  virtual ~CapabilityManager() = default;

  // A received text: parsed and handed to the observer as a map.
  virtual void onRemoteCapabilitySetChanged(const std::string& text);
  // The local text, computed once from the provider (empty while the
  // provider gives nothing).
  virtual std::string getCapabilityText();

 private:
  Provider provider_;
  Observer observer_;
  CapabilityBits local_bits_;
  std::string text_;
};

class CapabilitySync : public ICapabilitySync {
 public:
  // A repeating timer calling back every `interval_ms`, as a handle whose
  // destruction cancels it (a worker's IoTimer in production); null when
  // none.
  using TimerFactory =
      std::function<std::shared_ptr<void>(std::function<void()>, uint64_t interval_ms)>;
  using AckSender = std::function<void(uint64_t sequence, uint32_t code)>;
  using SetSender = std::function<void(uint64_t sequence, const std::string& text)>;
  static constexpr uint64_t kResendMs = 200;

  CapabilitySync(CapabilityManager* manager, TimerFactory timers, AckSender ack_sender,
                 SetSender set_sender);
  ~CapabilitySync() override;

  void setCapabilityText(std::string text) override;
  void reset() override;
  void onCapabilitySet(uint64_t sequence, const std::string& text) override;
  void onCapabilitySetAck(uint64_t sequence) override;
  // Sends the current text (and starts the resend timer).
  void sync();

  uint64_t localSequence() const { return local_sequence_; }
  uint64_t latestRemoteSequence() const { return latest_remote_; }
  bool awaitingAck() const { return static_cast<bool>(timer_); }

 private:
  CapabilityManager* manager_;
  TimerFactory timers_;
  AckSender ack_sender_;
  SetSender set_sender_;
  uint64_t local_sequence_ = 0;
  uint64_t latest_remote_ = 0;
  std::string text_;
  std::shared_ptr<void> timer_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_CAPABILITY_H_
