#include "testing/layers/thread_lines.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "testing/layers/layer_rules.h"

namespace qovix {
namespace testing {

const std::vector<std::string> kThreadLineFolders = {
    "qovix_universal_transport/", "rtmp_streaming_kit/",   "sek_sdk/",  "sek_sdk_private/",
    "media_engine2/qovix/",       "media_engine2/webrtc/", "platform/",
};

namespace {

namespace fs = std::filesystem;

std::string trimmedStart(const std::string& line) {
  size_t begin = 0;
  while (begin < line.size() && std::isspace(static_cast<unsigned char>(line[begin])) != 0) {
    ++begin;
  }
  return line.substr(begin);
}

bool startsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool isIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

// "class Name ..." or "struct Name ..." that is not a forward declaration
// ("class Name;").
bool declaresClass(const std::string& line) {
  std::string rest;
  if (startsWith(line, "class ")) {
    rest = line.substr(6);
  } else if (startsWith(line, "struct ")) {
    rest = line.substr(7);
  } else {
    return false;
  }
  std::string end = line;
  while (!end.empty() && std::isspace(static_cast<unsigned char>(end.back())) != 0) end.pop_back();
  const bool forward = endsWith(end, ";") && end.find('{') == std::string::npos;
  return !rest.empty() && isIdentifierChar(rest[0]) && !forward;
}

// `word` followed by an identifier and a ';' on the rest of the line: a
// member of that type ("commons::Mutex mutex_;", "SharedMutex lock_;").
bool declaresMemberOf(const std::string& line, const std::string& word) {
  for (size_t at = line.find(word); at != std::string::npos; at = line.find(word, at + 1)) {
    size_t i = at + word.size();
    const size_t name = i;
    while (i < line.size() && isIdentifierChar(line[i])) ++i;
    if (i == name) continue;
    while (i < line.size() && line[i] == ' ') ++i;
    if (i < line.size() && line[i] == ';') return true;
  }
  return false;
}

bool holdsSharedState(const std::string& line) {
  static const char* const kMarks[] = {"GUARDED_BY(", "std::mutex", "std::thread", "std::atomic<"};
  for (const char* mark : kMarks) {
    if (line.find(mark) != std::string::npos) return true;
  }
  return declaresMemberOf(line, "Mutex ") || declaresMemberOf(line, "BaseWorker> ") ||
         declaresMemberOf(line, "TaskQueue> ");
}

bool isTestHeader(const fs::path& path) {
  const std::string stem = path.stem().string();
  return endsWith(stem, "_test") || endsWith(stem, "_test_support") ||
         endsWith(stem, "_test_fakes");
}

}  // namespace

bool needsThreadLine(const std::string& header) {
  std::istringstream in(header);
  std::string line;
  bool has_class = false;
  bool shared = false;
  while (std::getline(in, line)) {
    const std::string code = trimmedStart(line);
    if (startsWith(code, "//") || startsWith(code, "*") || startsWith(code, "#")) continue;
    has_class = has_class || declaresClass(code);
    shared = shared || holdsSharedState(code);
    if (has_class && shared) return true;
  }
  return false;
}

bool hasThreadLine(const std::string& header) {
  std::istringstream in(header);
  std::string line;
  while (std::getline(in, line)) {
    if (startsWith(trimmedStart(line), "// Thread: ")) return true;
  }
  return false;
}

ThreadLineCounts checkThreadLines(const std::string& root, const std::vector<std::string>& folders,
                                  std::vector<std::string>* problems) {
  ThreadLineCounts counts;
  const fs::path base(root);
  for (const std::string& folder : folders) {
    std::error_code error;
    if (!fs::is_directory(base / folder, error)) problems->push_back(folder + ": no such folder");
  }
  for (const std::string& relative : listTreeFiles(root, problems)) {
    const fs::path path(relative);
    if (path.extension() != ".h" || isTestHeader(path)) continue;
    if (std::none_of(folders.begin(), folders.end(),
                     [&](const std::string& folder) { return startsWith(relative, folder); })) {
      continue;
    }
    std::ifstream in(base / path);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ++counts.headers;
    const bool has_line = hasThreadLine(text);
    if (has_line) ++counts.with_line;
    if (!needsThreadLine(text)) continue;
    ++counts.needing;
    if (!has_line) {
      problems->push_back(relative +
                          ": declares a class holding a mutex, an atomic, a thread or a worker "
                          "and has no \"// Thread: \" line");
    }
  }
  return counts;
}

}  // namespace testing
}  // namespace qovix
