#include "sek_sdk/src/utils/address/address_text.h"

#include <algorithm>

#include "sek_sdk/src/utils/address/socket_address.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace commons {
namespace {

constexpr char kMask[] = "******";

}  // namespace

bool isDottedQuad(const std::string& text) {
  if (text.empty()) return false;
  int dots = 0;
  for (char c : text) {
    if (c == '.') {
      ++dots;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return dots == 3;
}

bool isIpLiteral(const std::string& text) {
  if (text.empty()) return false;
  if (isDottedQuad(text)) return text != "0.0.0.0";
  return text.find(':') != std::string::npos;
}

std::string normalizeIpAddress(const std::string& text) {
  if (text.empty()) return std::string();
  if (isDottedQuad(text)) return text == "0.0.0.0" ? std::string() : text;
  if (text.find(':') != std::string::npos) return stripZoneSuffix(text);
  return std::string();
}

std::string stripZoneSuffix(const std::string& text) { return text.substr(0, text.find('%')); }

std::vector<std::string> splitString(const std::string& text, char delimiter) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(delimiter, start);
    if (end == std::string::npos) {
      fields.push_back(text.substr(start));
      break;
    }
    fields.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return fields;
}

bool addAddressIfNew(std::set<std::string>& seen, const std::string& text,
                     std::vector<std::string>& list) {
  if (text.empty() || text == "0.0.0.0" || !seen.insert(text).second) return false;
  list.push_back(text);
  return true;
}

std::string maskForLog(const std::string& text, char delimiter) {
  std::vector<std::string> fields = splitString(text, delimiter);
  if (fields.size() < 3) return text;
  std::string masked = fields.front();
  masked += delimiter;
  masked += kMask;
  masked += delimiter;
  masked += fields.back();
  return masked;
}

std::string maskIpv6ForLog(const std::string& text) {
  size_t i = text.find("]:");
  if (i == std::string::npos) return maskForLog(text, ':');
  return maskForLog(text.substr(0, i + 1), ':') + ":" + text.substr(i + 2);
}

std::string maskAddressForLog(const std::string& text) {
  if (std::count(text.begin(), text.end(), ':') >= 2) return maskIpv6ForLog(text);
  return maskForLog(text, '.');
}

std::string maskSocketAddressForLog(const SocketAddress& address) {
  return maskAddressForLog(formatSocketAddress(address));
}

std::string maskedAddressText(const SocketAddress& address) {
  std::string text = formatSocketAddress(address);
  if (std::count(text.begin(), text.end(), ':') <= 1) return maskForLog(text, '.');
  return hostOfAddress(text);
}

std::string hostOfAddress(const std::string& text) {
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    return close == std::string::npos ? text.substr(1) : text.substr(1, close - 1);
  }
  size_t colon = text.rfind(':');
  return colon == std::string::npos ? text : text.substr(0, colon);
}

void logInfoTwoValues(const char* format, uint32_t first, uint32_t second) {
  if (format == nullptr) return;
  log(kLogInfo, format, first, second);
}

void logThreeValues(uint32_t level, const char* format, const std::string& first, uint16_t value,
                    const std::string& second) {
  if (format == nullptr) return;
  log(level, format, first.c_str(), static_cast<unsigned>(value), second.c_str());
}

}  // namespace commons
}  // namespace qovix
