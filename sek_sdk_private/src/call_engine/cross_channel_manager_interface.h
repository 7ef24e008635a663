#ifndef SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CROSS_CHANNEL_MANAGER_INTERFACE_H_
#define SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CROSS_CHANNEL_MANAGER_INTERFACE_H_

// What the call context needs of the cross-channel media relay: start a
// relay of the call's media into another channel through a worker, stop it,
// and whether one is under way. States and failures reach the application
// through the call's notification object.
//
//   ICrossChannelManager* relay = context.ensureCrossChannelManager();
//   std::vector<std::string> params = {src, srcToken, srcUid, dest, destToken, destUid};
//   if (relay && relay->isIdle()) relay->requireWorker(params);
//
// Thread: the major worker.

#include <string>
#include <vector>

namespace qovix {
namespace rtc {

class ICrossChannelManager {
 public:
  virtual ~ICrossChannelManager() = default;
  // Source channel, source token, source uid, destination channel,
  // destination token, destination uid, read from the front (missing ones
  // are empty); the list is left empty. 0 when started, -1 when the
  // parameters name no source or destination channel.
  virtual int requireWorker(std::vector<std::string>& params) = 0;
  virtual void stopCrossChannel() = 0;
  // No relay under way.
  virtual bool isIdle() const = 0;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_ENGINE_CROSS_CHANNEL_MANAGER_INTERFACE_H_
