#ifndef TESTING_LAYERS_THREAD_LINES_H_
#define TESTING_LAYERS_THREAD_LINES_H_

// The thread-line check: a header that declares a class holding shared state
// (a mutex, a GUARDED_BY member, an atomic, a thread, a worker or task queue
// member) says in one comment line, in one wording, which thread owns it or
// calls it:
//
//   // Thread: the major worker owns it.
//   class Foo { ... commons::Mutex mutex_; ... };
//
// Folders are added to kThreadLineFolders as they are brought to the rule;
// from then on a header there that needs a line and has none fails the check.

#include <string>
#include <vector>

namespace qovix {
namespace testing {

// Folders (relative to the source root, each ending in "/") whose headers
// keep the rule.
extern const std::vector<std::string> kThreadLineFolders;

// Whether `header` declares a class or struct and holds shared state.
bool needsThreadLine(const std::string& header);
// Whether `header` has a line starting "// Thread: " (after indentation).
bool hasThreadLine(const std::string& header);

// Counts of one run of checkThreadLines.
struct ThreadLineCounts {
  int headers = 0;    // headers read (tests and their helpers left out)
  int needing = 0;    // headers that need a line
  int with_line = 0;  // headers that have one
};

// Reads every header under `folders` of `root` and appends a problem for each
// that needs a thread line and has none.
ThreadLineCounts checkThreadLines(const std::string& root, const std::vector<std::string>& folders,
                                  std::vector<std::string>* problems);

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_LAYERS_THREAD_LINES_H_
