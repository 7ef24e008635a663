#ifndef EXAMPLES_DEMO_OUTPUT_H_
#define EXAMPLES_DEMO_OUTPUT_H_

// What the demo programs share: their arguments ([--verbose] [--summary
// FILE] [folder]), the lines that show the product (always printed), the
// low-level ones (workers, packer bytes, events, per-second figures, file
// paths; printed with --verbose only), and one row per leg for the summary
// table that scripts/demo.sh prints at the end:
//
//   qovix::demo::Arguments args = qovix::demo::parseArguments(argc, argv, "demo-logs");
//   qovix::demo::say("join over UDP: %s\n", ...);
//   qovix::demo::detail("join: 1001: state 3 (reason 1)\n");
//   qovix::demo::leg("join over UDP", ok, "1001 and 1002 saw each other");
//
// Main thread; say() and detail() may also be called from other threads.

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace qovix {
namespace demo {

struct Arguments {
  bool verbose = false;
  // The file each leg's row is appended to ("leg<TAB>PASS|FAIL<TAB>figure");
  // empty for none.
  std::string summary;
  std::string folder;
  // The arguments after a leading mode word such as "--peer", untouched.
  std::vector<std::string> rest;
};

namespace internal {
inline bool& verbose() {
  static bool on = false;
  return on;
}
inline std::string& summaryFile() {
  static std::string path;
  return path;
}
inline std::mutex& printing() {
  static std::mutex mutex;
  return mutex;
}
inline void print(const char* format, va_list list) {
  std::lock_guard<std::mutex> lock(printing());
  std::vprintf(format, list);
  std::fflush(stdout);
}
}  // namespace internal

inline Arguments parseArguments(int argc, char** argv, const std::string& default_folder) {
  Arguments args;
  args.folder = default_folder;
  bool folder_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--verbose") {
      args.verbose = true;
    } else if (word == "--summary" && i + 1 < argc) {
      args.summary = argv[++i];
    } else if (!folder_given && word.rfind("--", 0) != 0) {
      args.folder = word;
      folder_given = true;
    } else {
      args.rest.push_back(word);
    }
  }
  internal::verbose() = args.verbose;
  internal::summaryFile() = args.summary;
  return args;
}

inline bool verbose() { return internal::verbose(); }

// A line of the product's story.
inline void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void say(const char* format, ...) {
  va_list list;
  va_start(list, format);
  internal::print(format, list);
  va_end(list);
}

// A low-level line, shown with --verbose.
inline void detail(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void detail(const char* format, ...) {
  if (!internal::verbose()) return;
  va_list list;
  va_start(list, format);
  internal::print(format, list);
  va_end(list);
}

inline std::string text(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline std::string text(const char* format, ...) {
  char buffer[1024];
  va_list list;
  va_start(list, format);
  std::vsnprintf(buffer, sizeof(buffer), format, list);
  va_end(list);
  return buffer;
}

// One leg's outcome: "<leg>: PASS (<figure>)" or "<leg>: FAILED (<figure>)",
// and its row in the summary file. Returns `passed`.
inline bool leg(const std::string& name, bool passed, const std::string& figure) {
  say("%s: %s (%s)\n", name.c_str(), passed ? "PASS" : "FAILED", figure.c_str());
  const std::string& path = internal::summaryFile();
  if (!path.empty()) {
    if (FILE* file = std::fopen(path.c_str(), "a")) {
      std::fprintf(file, "%s\t%s\t%s\n", name.c_str(), passed ? "PASS" : "FAIL", figure.c_str());
      std::fclose(file);
    }
  }
  return passed;
}

}  // namespace demo
}  // namespace qovix

#endif  // EXAMPLES_DEMO_OUTPUT_H_
