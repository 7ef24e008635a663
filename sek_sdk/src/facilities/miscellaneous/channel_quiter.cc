#include "sek_sdk/src/facilities/miscellaneous/channel_quiter.h"

#include "sek_sdk/src/utils/object/maker_slot.h"

namespace qovix {
namespace rtc {

namespace {

std::unique_ptr<ChannelQuitter> makeInert() { return std::make_unique<InertChannelQuitter>(); }

commons::MakerSlot<std::unique_ptr<ChannelQuitter>()>& quitterMakers() {
  static commons::MakerSlot<std::unique_ptr<ChannelQuitter>()> slot(&makeInert);
  return slot;
}

}  // namespace

void InertChannelQuitter::add(const std::string& app_id, uint32_t first_id, uint32_t second_id,
                              const QuitLinkList& first_links, const QuitLinkList& second_links,
                              int32_t value) {
  (void)app_id;
  (void)first_id;
  (void)second_id;
  (void)first_links;
  (void)second_links;
  (void)value;
}

void InertChannelQuitter::remove(const std::string& app_id, uint32_t first_id, uint32_t second_id) {
  (void)app_id;
  (void)first_id;
  (void)second_id;
}

void setChannelQuitterMaker(ChannelQuitterMaker maker) {
  quitterMakers().install(std::move(maker));
}

std::unique_ptr<ChannelQuitter> makeChannelQuitter() { return quitterMakers().make(); }

}  // namespace rtc
}  // namespace qovix
