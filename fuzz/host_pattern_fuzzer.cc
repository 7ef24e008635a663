// Matches arbitrary name patterns against arbitrary host names (split at the
// first newline). A match means equal ignoring case, or a wildcard pattern
// "*.<suffix>" whose suffix equals the host's after its first label.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qovix_universal_transport/zorvat/core/security/certificate_names.h"

namespace {

std::string lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  if (split == std::string_view::npos) return 0;
  const std::string_view pattern = input.substr(0, split);
  const std::string_view host = input.substr(split + 1);
  if (!qovix::zorvat::MatchHostName(pattern, host)) return 0;
  if (lower(pattern) == lower(host)) return 0;
  const size_t dot = host.find('.');
  if (pattern.size() < 3 || pattern.substr(0, 2) != "*." || dot == std::string_view::npos ||
      dot == 0 || lower(pattern.substr(1)) != lower(host.substr(dot)) ||
      pattern.find('*', 1) != std::string_view::npos) {
    abort();
  }
  return 0;
}
