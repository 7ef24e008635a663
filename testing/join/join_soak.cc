#include "testing/join/join_soak.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sek_sdk/src/facilities/miscellaneous/channel_quiter.h"
#include "sek_sdk/src/main/core/rtc_globals.h"
#include "testing/runtime/major_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace testing {
namespace {

// The names in `folder`, without "." and "..".
std::vector<std::string> entries(const char* folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder);
  if (dir == nullptr) return names;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    // The listing's own descriptor is not the process's.
    if (std::atoi(entry->d_name) == own && std::strcmp(folder, "/proc/self/fd") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : ", ") + line;
  return out;
}

}  // namespace

ProcessResources processResources() {
  ProcessResources now;
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> now.rssKb;
    } else if (key == "RssAnon:") {
      status >> now.anonKb;
      break;
    }
    status.ignore(4096, '\n');
  }
  now.descriptors = static_cast<int>(entries("/proc/self/fd").size());
  now.threads = static_cast<int>(entries("/proc/self/task").size());
  return now;
}

std::vector<std::string> openDescriptors() {
  std::vector<std::string> targets;
  for (const std::string& fd : entries("/proc/self/fd")) {
    char target[256] = {};
    const std::string link = "/proc/self/fd/" + fd;
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    targets.emplace_back(n > 0 ? std::string(target, static_cast<size_t>(n)) : "?");
  }
  std::sort(targets.begin(), targets.end());
  return targets;
}

std::vector<std::string> threadNames() {
  std::vector<std::string> names;
  for (const std::string& task : entries("/proc/self/task")) {
    std::ifstream comm("/proc/self/task/" + task + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> added(const std::vector<std::string>& before,
                               const std::vector<std::string>& after) {
  std::vector<std::string> a = before;
  std::vector<std::string> b = after;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  std::vector<std::string> out;
  std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(out));
  return out;
}

bool quitNoticesDone() {
  bool done = false;
  runOnMajorWorker([&] {
    std::shared_ptr<rtc::ChannelQuitter> quitter = rtc::RtcGlobals::instance().channelQuitter();
    done = quitter == nullptr || quitter->size() == 0;
  });
  return done;
}

bool joinTwoAndLeave(JoinStandIns& servers, JoinService& service, std::string* failure,
                     const std::string& channel) {
  // Whoever logs in first often hears of the other only at the other's next
  // periodic broadcast, seconds later; one of them hearing is enough. (Made
  // before the clients, whose callbacks reach it until they go.)
  Notifier heard;
  bool someone_heard = false;
  JoinClient alice(service, 1001);
  JoinClient bob(service, 1002);
  auto hear = [&](const std::string& line) {
    if (line.rfind("joined ", 0) == 0) heard.update([&] { someone_heard = true; });
  };
  alice.setLineHook(hear);
  bob.setLineHook(hear);
  auto fail = [&](const char* step) {
    if (failure != nullptr) {
      *failure = std::string(step) + " (alice heard: " + joined(alice.lines()) +
                 "; bob heard: " + joined(bob.lines()) + ")";
    }
    alice.leave();
    bob.leave();
    return false;
  };
  // What the stand-ins recorded in earlier cycles is not the process's growth.
  servers.accessPoint().clearRecords();
  servers.gateway().clearRecords();
  servers.relay().clearRecords();
  if (!alice.valid() || !bob.valid()) return fail("no connection");
  if (alice.join(channel) != 0 || bob.join(channel) != 0) return fail("a join was refused");
  if (!alice.waitForLine("connected 1") || !bob.waitForLine("connected 1"))
    return fail("not both connected");
  if (!heard.waitUntil([&] { return someone_heard; })) return fail("neither heard the other");
  if (alice.leave() != 0 || bob.leave() != 0) return fail("a leave was refused");
  if (!alice.waitForState(kDisconnected) || !bob.waitForState(kDisconnected))
    return fail("not both disconnected");
  // The quit notices are resent for a while over the call's relay links,
  // which stay open meanwhile. Each notice reaches the relay stand-in, and
  // its every message wakes this wait.
  if (!servers.relay().waitUntil(quitNoticesDone)) return fail("the quit notices never ended");
  return true;
}

}  // namespace testing
}  // namespace qovix
