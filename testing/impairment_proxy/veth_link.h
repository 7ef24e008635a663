#ifndef TESTING_IMPAIRMENT_PROXY_VETH_LINK_H_
#define TESTING_IMPAIRMENT_PROXY_VETH_LINK_H_

// A shaped link for tests already running in their private network
// namespace (QOVIX_RUN_IN_NETWORK_NAMESPACE): a second namespace ("far")
// joined to the test's own ("near") by a veth pair, 10.91.0.1 near and
// 10.91.0.2 far. Each direction can be capped to a rate (a token bucket,
// tc tbf, on its sending end) and made to lose every n-th UDP datagram (nft
// numgen on its receiving end's input hook, data-sized datagrams only), so
// that a lossy path loses the same share every run. The far namespace lives as long as the object.
//
//   VethLink link;
//   ASSERT_TRUE(link.start(&error)) << error;
//   ASSERT_TRUE(link.capRate(VethLink::kToNear, 2000, &error)) << error;
//   link.runInFar([&] { server.start(VethLink::kFarAddress); });
//   PeerProcess peer;
//   peer.start(link.inFar({"iperf3", "-s", "-1"}));
//
// Owned by the test's thread.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/peer_process/peer_process.h"

namespace qovix {
namespace testing {

class VethLink {
 public:
  enum Direction { kToFar = 0, kToNear = 1 };
  static constexpr const char* kNearAddress = "10.91.0.1";
  static constexpr const char* kFarAddress = "10.91.0.2";

  VethLink() = default;
  ~VethLink();
  VethLink(const VethLink&) = delete;
  VethLink& operator=(const VethLink&) = delete;

  // Makes the far namespace and the pair; false with the reason otherwise.
  bool start(std::string* error);
  // The far namespace's holder process, -1 before start.
  pid_t farPid() const { return far_pid_; }

  // `argv` as a command that runs in the far namespace.
  std::vector<std::string> inFar(const std::vector<std::string>& argv) const;
  // Runs `work` on a thread of this process moved into the far namespace:
  // the sockets it makes belong there. False when the move failed.
  bool runInFar(const std::function<void()>& work) const;

  // At most `kbps` leave in `direction`; datagrams beyond the bucket's
  // 50 ms of queue are dropped.
  bool capRate(Direction direction, uint32_t kbps, std::string* error);
  // Back to a plain queue in `direction`.
  bool uncap(Direction direction, std::string* error);
  // Every `n`-th UDP datagram of more than 200 bytes sent in `direction` is
  // dropped (the small ones, such as iperf3's and the probe's handshakes,
  // pass).
  bool dropEveryNth(Direction direction, uint32_t n, std::string* error);

  // Whether a TCP socket listens at `port` in the far namespace.
  bool farTcpListening(int port) const;

 private:
  // Runs a tool in the near or the far namespace to its end.
  bool run(bool in_far, const std::vector<std::string>& argv, std::string* error) const;

  PeerProcess holder_;
  pid_t far_pid_ = -1;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_IMPAIRMENT_PROXY_VETH_LINK_H_
