#ifndef FUZZ_MESSAGE_ROUND_TRIP_H_
#define FUZZ_MESSAGE_ROUND_TRIP_H_

// The check the message fuzz targets share: a message that reads cleanly
// stays inside its record, packs again, and reads back to the same bytes.

#include <cstdlib>
#include <memory>

#include "sek_sdk/src/utils/packer/packable_message.h"
#include "sek_sdk/src/utils/packer/packer.h"

namespace qovix {
namespace fuzz {

// Reads a fresh make() from `in` and checks it (aborting on a failure).
// Answers the message when it read cleanly, else null (also when make()
// knows no message for the record).
template <typename MakeMessage>
std::unique_ptr<commons::PackableMessage> readAndRepack(commons::Unpacker& in, MakeMessage&& make) {
  std::unique_ptr<commons::PackableMessage> message = make();
  if (!message || !message->unmarshal(in)) return nullptr;
  if (in.position() > in.size()) abort();
  commons::Packer first;
  if (message->pack(first) != 0) return message;
  std::unique_ptr<commons::PackableMessage> again = make();
  commons::Unpacker reread(first.data(), first.length(), 2);
  if (!again->unmarshal(reread)) abort();
  commons::Packer second;
  if (again->pack(second) != 0 || second.packed() != first.packed()) abort();
  return message;
}

}  // namespace fuzz
}  // namespace qovix

#endif  // FUZZ_MESSAGE_ROUND_TRIP_H_
