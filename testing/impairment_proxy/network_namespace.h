#ifndef TESTING_IMPAIRMENT_PROXY_NETWORK_NAMESPACE_H_
#define TESTING_IMPAIRMENT_PROXY_NETWORK_NAMESPACE_H_

// Tests that change the network (addresses, nftables rules) run in a private
// network namespace: the test starts its own binary again, filtered to
// itself, under `unshare` (a user and network namespace), and passes or
// fails with that run. Inside, only loopback exists and the rules are the
// test's own.
//
//   TEST(RelayPath, DroppedServer) {
//     QOVIX_RUN_IN_NETWORK_NAMESPACE();
//     ASSERT_TRUE(testing::runNft("add table inet t ..."));
//     ...
//   }
//
// Where no namespace can be made the test is skipped; a missing `nft` or
// `ip` inside is a failure (scripts/install-deps.sh installs them).

#include <cstdint>
#include <string>

namespace qovix {
namespace testing {

// The environment variable a run started inside a namespace carries.
constexpr const char* kNetworkNamespaceMarker = "QOVIX_IN_NETWORK_NAMESPACE";

// The network interfaces here other than loopback (0 in a fresh namespace);
// -1 when /proc does not list them.
int nonLoopbackInterfaces();

// True in the run that the namespace wrapper started (the marker set and no
// interface but loopback, so a marker set by hand in the host's namespace
// does not count).
bool inNetworkNamespace();

enum class NamespaceRun { kPassed, kFailed, kUnavailable };
// Runs the current test in a new namespace; `output` gets what it printed.
NamespaceRun rerunInNetworkNamespace(std::string* output);

// Inside the namespace (loopback is up): runs `ip` or `nft` with the
// given arguments; false (with the error in `error`) on failure.
bool runIp(const std::string& arguments, std::string* error = nullptr);
bool runNft(const std::string& arguments, std::string* error = nullptr);

// Inside the namespace: every UDP datagram sent to 127.0.0.1:`port` is
// dropped from now on (and counted); false with the error when nft refused.
bool dropLoopbackUdpTo(uint16_t port, std::string* error = nullptr);
// The datagrams the drop of `port` has dropped so far; -1 when there is no
// such drop.
int64_t loopbackUdpDropsTo(uint16_t port);

}  // namespace testing
}  // namespace qovix

// At the top of a test body: outside the namespace, runs the test inside
// one and returns with its outcome.
#define QOVIX_RUN_IN_NETWORK_NAMESPACE()                                             \
  do {                                                                               \
    if (!::qovix::testing::inNetworkNamespace()) {                                   \
      std::string namespace_output;                                                  \
      switch (::qovix::testing::rerunInNetworkNamespace(&namespace_output)) {        \
        case ::qovix::testing::NamespaceRun::kUnavailable:                           \
          GTEST_SKIP() << "no private network namespace here: " << namespace_output; \
        case ::qovix::testing::NamespaceRun::kFailed:                                \
          FAIL() << "in the network namespace:\n" << namespace_output;               \
        case ::qovix::testing::NamespaceRun::kPassed:                                \
          return;                                                                    \
      }                                                                              \
    }                                                                                \
  } while (false)

#endif  // TESTING_IMPAIRMENT_PROXY_NETWORK_NAMESPACE_H_
