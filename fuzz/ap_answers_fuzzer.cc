// Arbitrary bytes read as the access point's answers: the first byte picks
// the answer (55, 56, 62, 68, 70, 73, 75 or the UniLbsAnswer inside 75), the
// rest is the message after its length word. Whatever reads cleanly goes
// through what the client does with it: unscrambling, the TDS document,
// address entries and the load-balancing payload; it must pack again to
// the bytes it was read from.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "sek_sdk/src/main/ap_client/ap_messages.h"

namespace {

using namespace qovix::base;  // NOLINT

const std::array<uint8_t, 7> kKey = {'q', 'o', 'v', 'i', 'x', 'k', '1'};

std::unique_ptr<qovix::commons::PackableMessage> makeAnswer(uint8_t pick) {
  switch (pick % 8) {
    case 0:
      return std::make_unique<ApCdsRes>();
    case 1:
      return std::make_unique<ApTdsRes>();
    case 2:
      return std::make_unique<ApWorkerManagerRes>();
    case 3:
      return std::make_unique<ApLastmileTestRes>();
    case 4:
      return std::make_unique<ApGetAddressRes>();
    case 5:
      return std::make_unique<ApUserAccountRes>();
    case 6:
      return std::make_unique<ApGenericUniLbsRes>();
    default:
      return std::make_unique<UniLbsAnswer>();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::unique_ptr<qovix::commons::PackableMessage> message = makeAnswer(data[0]);
  // The message as a frame: a length word, then the bytes.
  std::string frame(2, '\0');
  frame.append(reinterpret_cast<const char*>(data + 1), size - 1);
  qovix::commons::Unpacker reader(frame.data(), frame.size(), 2);
  if (!message->unmarshal(reader)) return 0;

  if (auto* cds = dynamic_cast<ApCdsRes*>(message.get())) {
    if (unscrambleConfigText(unscrambleConfigText(cds->config, 0x5a, kKey), 0x5a, kKey) !=
        cds->config) {
      abort();
    }
  } else if (auto* tds = dynamic_cast<ApTdsRes*>(message.get())) {
    (void)rebuildTdsDocument(tds->configs, 0x5a, kKey);
  } else if (auto* lastmile = dynamic_cast<ApLastmileTestRes*>(message.get())) {
    (void)parseAddressEntries(lastmile->servers);
  } else if (auto* address = dynamic_cast<ApGetAddressRes*>(message.get())) {
    (void)parseAddressEntries(address->servers);
  } else if (auto* lbs = dynamic_cast<ApGenericUniLbsRes*>(message.get())) {
    std::vector<qovix::rtc::ApServerAddress> out;
    (void)parseUniLbsAddresses(lbs->payload, &out);
  }
  (void)mapServerCode(reader.remaining());

  // Read cleanly: what it packs to reads back to the same bytes (maps come
  // out sorted and without repeated keys, so not always the input's bytes).
  qovix::commons::Packer packer;
  if (message->pack(packer) != 0) abort();
  const std::string packed(reinterpret_cast<const char*>(packer.data()), packer.length());
  std::unique_ptr<qovix::commons::PackableMessage> again = makeAnswer(data[0]);
  qovix::commons::Unpacker second(packed.data(), packed.size(), 2);
  if (!again->unmarshal(second) || second.remaining() != 0) abort();
  qovix::commons::Packer repacked;
  if (again->pack(repacked) != 0 ||
      std::string(reinterpret_cast<const char*>(repacked.data()), repacked.length()) != packed) {
    abort();
  }
  return 0;
}
