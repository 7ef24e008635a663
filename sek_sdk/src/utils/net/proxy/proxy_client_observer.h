#ifndef SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_CLIENT_OBSERVER_H_
#define SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_CLIENT_OBSERVER_H_

namespace qovix {
namespace commons {

// The owner of a cloud-proxy client (its proxy transport), told on the
// client's worker when the proxy became usable or was lost. The client never
// retries by itself; the owner decides.
class IProxyClientObserver {
 public:
  virtual ~IProxyClientObserver() = default;
  virtual void OnProxyReady() = 0;
  virtual void OnProxyFailed() = 0;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_PROXY_PROXY_CLIENT_OBSERVER_H_
