#include "sek_sdk/src/main/core/connection_local_user.h"

#include <utility>

#include "sek_sdk/src/utils/object/maker_slot.h"

namespace qovix {
namespace rtc {
namespace {

using LocalUserSlot =
    commons::MakerSlot<std::unique_ptr<IConnectionLocalUser>(const LocalUserConfig&)>;

LocalUserSlot& localUserMakers() {
  static LocalUserSlot* slot = new LocalUserSlot();
  return *slot;
}

}  // namespace

void setLocalUserMaker(LocalUserMaker maker) { localUserMakers().install(std::move(maker)); }

std::unique_ptr<IConnectionLocalUser> makeLocalUser(const LocalUserConfig& config) {
  return localUserMakers().make(config);
}

}  // namespace rtc
}  // namespace qovix
