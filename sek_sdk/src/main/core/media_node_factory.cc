#include "sek_sdk/src/main/core/media_node_factory.h"

#include "sek_sdk/src/utils/object/maker_slot.h"

namespace qovix {
namespace rtc {

namespace {

commons::MakerSlot<std::shared_ptr<IMediaNodeFactory>()>& nodeFactoryMakers() {
  static commons::MakerSlot<std::shared_ptr<IMediaNodeFactory>()> slot;
  return slot;
}

}  // namespace

void setMediaNodeFactoryMaker(MediaNodeFactoryMaker maker) {
  nodeFactoryMakers().install(std::move(maker));
}

std::shared_ptr<IMediaNodeFactory> makeMediaNodeFactory() { return nodeFactoryMakers().make(); }

}  // namespace rtc
}  // namespace qovix
