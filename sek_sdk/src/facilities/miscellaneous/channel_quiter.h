#ifndef SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CHANNEL_QUITER_H_
#define SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CHANNEL_QUITER_H_

// The process's channel quitter, held by the process globals: when a call
// leaves a channel it hands over the channel's media-relay links, and the
// quitter resends the quit notice over them a few times so that it survives
// single lost packets. Until the media-relay client installs the sending
// quitter the globals hold the inert one, which keeps nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qovix {
namespace commons {
class ILink;
}  // namespace commons

namespace rtc {

// The links a quit notice goes over; the quitter keeps them alive while it
// sends.
using QuitLinkList = std::vector<std::shared_ptr<commons::ILink>>;

// Major worker.
class ChannelQuitter {
 public:
  virtual ~ChannelQuitter() = default;
  // Starts (or restarts) the quit notices of the channel the two ids name.
  virtual void add(const std::string& app_id, uint32_t first_id, uint32_t second_id,
                   const QuitLinkList& first_links, const QuitLinkList& second_links,
                   int32_t value) = 0;
  // Stops them; nothing for an unknown channel.
  virtual void remove(const std::string& app_id, uint32_t first_id, uint32_t second_id) = 0;
  // The channels still being quit.
  virtual size_t size() const = 0;
};

class InertChannelQuitter : public ChannelQuitter {
 public:
  void add(const std::string& app_id, uint32_t first_id, uint32_t second_id,
           const QuitLinkList& first_links, const QuitLinkList& second_links,
           int32_t value) override;
  void remove(const std::string& app_id, uint32_t first_id, uint32_t second_id) override;
  size_t size() const override { return 0; }
};

// Makes the process's quitter; an empty maker restores the inert one.
using ChannelQuitterMaker = std::function<std::unique_ptr<ChannelQuitter>()>;
void setChannelQuitterMaker(ChannelQuitterMaker maker);
std::unique_ptr<ChannelQuitter> makeChannelQuitter();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_FACILITIES_MISCELLANEOUS_CHANNEL_QUITER_H_
