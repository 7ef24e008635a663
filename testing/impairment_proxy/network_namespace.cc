#include "testing/impairment_proxy/network_namespace.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "gtest/gtest.h"
#include "testing/peer_process/peer_process.h"

namespace qovix {
namespace testing {
namespace {

constexpr const char* kMarker = kNetworkNamespaceMarker;

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  std::string word;
  while (in >> word) words.push_back(word);
  return words;
}

std::string selfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// `unshare` with a user namespace unless this is root already.
std::vector<std::string> unshareCommand() {
  std::string unshare = findPeerProgram("unshare");
  if (unshare.empty()) unshare = "/usr/bin/unshare";
  if (geteuid() == 0) return {unshare, "--net"};
  return {unshare, "--net", "--user", "--map-root-user"};
}

constexpr const char* kDropTable = "qovix_drops";

bool runTool(const std::string& tool, const std::string& arguments, std::string* error,
             std::string* output = nullptr) {
  const std::string program = findPeerProgram(tool);
  if (program.empty()) {
    if (error != nullptr) *error = tool + " is not installed";
    return false;
  }
  std::vector<std::string> argv = {program};
  for (std::string& word : split(arguments)) argv.push_back(std::move(word));
  const PeerRun run = runPeer(argv, std::chrono::seconds(20));
  if (run.exit_code != 0 && error != nullptr)
    *error = tool + " " + arguments + ": " + run.error_output;
  if (output != nullptr) *output = run.output;
  return run.exit_code == 0;
}

}  // namespace

int nonLoopbackInterfaces() {
  std::ifstream dev("/proc/self/net/dev");
  if (!dev) return -1;
  std::string line;
  int others = 0;
  while (std::getline(dev, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;  // the two heading lines
    std::istringstream name(line.substr(0, colon));
    std::string word;
    name >> word;
    if (word != "lo") ++others;
  }
  return others;
}

// The marker alone is not trusted: set by hand in the host's namespace, a
// test run as root would shape and drop the host's own traffic. Decided once,
// when the test starts, before it makes links of its own. Without the list
// there is nothing to check against (and a rerun would only come back here).
bool inNetworkNamespace() {
  static const bool kInside = std::getenv(kMarker) != nullptr && nonLoopbackInterfaces() <= 0;
  return kInside;
}

NamespaceRun rerunInNetworkNamespace(std::string* output) {
  std::vector<std::string> probe = unshareCommand();
  probe.push_back("true");
  const PeerRun probed = runPeer(probe, std::chrono::seconds(20));
  if (probed.exit_code != 0) {
    *output = probed.error_output;
    return NamespaceRun::kUnavailable;
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string ip = findPeerProgram("ip");
  std::string env = findPeerProgram("env");
  if (ip.empty() || env.empty()) {
    *output = "ip or env is not installed";
    return NamespaceRun::kFailed;
  }
  // Loopback comes up before the test's fixture binds to it. The rerun is
  // one case, not a shard of CTest's run, and writes no results file over
  // the parent's.
  std::vector<std::string> argv = unshareCommand();
  argv.insert(argv.end(),
              {"/bin/sh", "-c", ip + " link set lo up && exec \"$0\" \"$@\"", env, "-u",
               "GTEST_TOTAL_SHARDS", "-u", "GTEST_SHARD_INDEX", "-u", "GTEST_OUTPUT",
               std::string(kMarker) + "=1", selfPath(),
               std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()});
  const PeerRun run = runPeer(argv, std::chrono::seconds(120));
  *output = run.output + run.error_output;
  // The filtered run must have run the test, not skipped or missed it.
  const bool ran = run.output.find("[  PASSED  ] 1 test") != std::string::npos;
  return run.exit_code == 0 && ran ? NamespaceRun::kPassed : NamespaceRun::kFailed;
}

bool runIp(const std::string& arguments, std::string* error) {
  return runTool("ip", arguments, error);
}

bool runNft(const std::string& arguments, std::string* error) {
  return runTool("nft", arguments, error);
}

bool dropLoopbackUdpTo(uint16_t port, std::string* error) {
  const std::string table = std::string("inet ") + kDropTable;
  // Adding a table or chain that exists already changes nothing.
  return runNft("add table " + table, error) &&
         runNft("add chain " + table + " output { type filter hook output priority 0 ; }", error) &&
         runNft("add rule " + table + " output ip daddr 127.0.0.1 udp dport " +
                    std::to_string(port) + " counter drop",
                error);
}

int64_t loopbackUdpDropsTo(uint16_t port) {
  std::string listing;
  if (!runTool("nft", std::string("list chain inet ") + kDropTable + " output", nullptr,
               &listing)) {
    return -1;
  }
  // A rule reads "ip daddr 127.0.0.1 udp dport <port> counter packets <n>
  // bytes <b> drop".
  std::istringstream lines(listing);
  std::string line;
  const std::string rule = "udp dport " + std::to_string(port) + " counter packets ";
  while (std::getline(lines, line)) {
    const size_t at = line.find(rule);
    if (at == std::string::npos) continue;
    return std::strtoll(line.c_str() + at + rule.size(), nullptr, 10);
  }
  return -1;
}

}  // namespace testing
}  // namespace qovix
