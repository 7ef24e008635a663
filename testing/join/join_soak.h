#ifndef TESTING_JOIN_JOIN_SOAK_H_
#define TESTING_JOIN_JOIN_SOAK_H_

// The join-and-leave soak: two new connections of one service join one
// channel, meet there, leave and are dropped; repeated,
// what the process holds (resident memory, descriptors, threads) should not
// grow from one cycle to the next.
//
//   JoinService service(folder);
//   std::string failure;
//   ASSERT_TRUE(joinTwoAndLeave(servers, service, &failure)) << failure;
//   ProcessResources before = processResources();

#include <string>
#include <vector>

#include "testing/join/join_fixture.h"

namespace qovix {
namespace testing {

struct ProcessResources {
  long rssKb = -1;  // VmRSS of /proc/self/status; -1 when unreadable
  // RssAnon of the same: the resident part that is the process's own
  // memory, without the program's and libraries' file pages, which the
  // kernel reclaims and reads back as it needs.
  long anonKb = -1;
  int descriptors = -1;  // entries of /proc/self/fd
  int threads = -1;      // entries of /proc/self/task
};
ProcessResources processResources();

// Whether the channels left have all been quit (no quit notice is being
// resent, so no relay link is kept for one).
bool quitNoticesDone();

// What each open descriptor points at ("socket:[1234]", "anon_inode:[eventfd]",
// a path), and each thread's name, sorted: what a growing count is made of.
std::vector<std::string> openDescriptors();
std::vector<std::string> threadNames();
// The entries of `after` not matched one for one in `before`.
std::vector<std::string> added(const std::vector<std::string>& before,
                               const std::vector<std::string>& after);

// One cycle: users 1001 and 1002 join `channel` on new connections, both
// wait to be connected and one to hear of the other, both leave and wait to
// be disconnected and for their quit notices to end, and the connections
// are dropped. The stand-ins' records start empty in each cycle. False,
// with the step that did not happen in `failure`, when the cycle broke off.
bool joinTwoAndLeave(JoinStandIns& servers, JoinService& service, std::string* failure,
                     const std::string& channel = kChannel);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_JOIN_JOIN_SOAK_H_
