#ifndef SEK_SDK_SRC_MAIN_CORE_MEDIA_NODE_FACTORY_H_
#define SEK_SDK_SRC_MAIN_CORE_MEDIA_NODE_FACTORY_H_

// The media node factory, which makes the capturers, senders, renderers and
// filters of tracks. The service's initialisation makes one through the maker
// below and keeps it; until the node factory is installed there is none.

#include <functional>
#include <memory>

namespace qovix {
namespace rtc {

class IMediaNodeFactory {
 public:
  virtual ~IMediaNodeFactory() = default;
};

// An empty maker restores "none".
using MediaNodeFactoryMaker = std::function<std::shared_ptr<IMediaNodeFactory>()>;
void setMediaNodeFactoryMaker(MediaNodeFactoryMaker maker);
std::shared_ptr<IMediaNodeFactory> makeMediaNodeFactory();

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_MEDIA_NODE_FACTORY_H_
