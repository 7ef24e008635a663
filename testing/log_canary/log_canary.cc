#include "testing/log_canary/log_canary.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qovix {
namespace testing {

namespace {

constexpr size_t kExcerptSide = 24;

std::string printable(const std::string& text, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
  }
  return out;
}

}  // namespace

bool LogCanary::plant(const std::string& name, const std::string& value) {
  if (value.size() < kCanaryWindow) return false;
  secrets_.push_back(Secret{name, value});
  return true;
}

int LogCanary::scanText(const std::string& where, const std::string& text) {
  int found = 0;
  for (const Secret& secret : secrets_) {
    // The earliest place any window of the secret starts.
    size_t first = std::string::npos;
    for (size_t start = 0; start + kCanaryWindow <= secret.value.size(); ++start) {
      const size_t at = text.find(secret.value.data() + start, 0, kCanaryWindow);
      first = std::min(first, at);
    }
    if (first == std::string::npos) continue;
    const size_t from = first > kExcerptSide ? first - kExcerptSide : 0;
    const size_t to = std::min(text.size(), first + kCanaryWindow + kExcerptSide);
    leaks_.push_back(Leak{where, secret.name, first, printable(text, from, to)});
    ++found;
  }
  return found;
}

int LogCanary::scanFile(const std::string& path) {
  std::ifstream input(path, std::ios::binary);
  if (!input) {
    unreadable_.push_back(path);
    return 0;
  }
  const std::string bytes((std::istreambuf_iterator<char>(input)),
                          std::istreambuf_iterator<char>());
  if (input.bad()) {
    unreadable_.push_back(path);
    return 0;
  }
  scanned_.push_back(path);
  return scanText(path, bytes);
}

int LogCanary::scanFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(folder, error);
  if (error) {
    unreadable_.push_back(folder);
    return 0;
  }
  int found = 0;
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) {
      unreadable_.push_back(folder);
      break;
    }
    std::error_code type_error;
    if (it->is_regular_file(type_error)) found += scanFile(it->path().string());
  }
  return found;
}

std::string LogCanary::report() const {
  std::string out;
  for (const Leak& leak : leaks_) {
    out += "leak of " + leak.name + " in " + leak.where + " at " + std::to_string(leak.offset) +
           ": " + leak.excerpt + "\n";
  }
  for (const std::string& path : unreadable_) out += "unreadable: " + path + "\n";
  return out;
}

}  // namespace testing
}  // namespace qovix
