#include "sek_sdk/src/utils/file/file_utils.h"

#include <sys/stat.h>

#include <cstdio>

namespace qovix {
namespace commons {

bool fileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool fileIsReadable(const std::string& path) {
  if (path.empty()) return false;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

bool getFileSize(const std::string& path, int64_t* size) {
  if (size == nullptr) return false;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *size = static_cast<int64_t>(st.st_size);
  return true;
}

void removeFile(const std::string& path) { remove(path.c_str()); }

std::string cutAtNul(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

void trimTrailingSeparators(std::string& text) {
  // "//" may name a root of its own, so two lone separators stay.
  if (text == "//") return;
  while (text.size() >= 2 && text.back() == '/') text.pop_back();
}

std::string parentPath(std::string_view path) {
  std::string t = cutAtNul(path);
  trimTrailingSeparators(t);
  size_t slash = t.rfind('/');
  if (slash == std::string::npos) {
    t.clear();
  } else if (slash == 0) {
    t = "/";
  } else if (slash == 1 && t[0] == '/') {
    t = "//";
  } else {
    t.resize(slash);
  }
  trimTrailingSeparators(t);
  return t.empty() ? "." : t;
}

std::string fileName(std::string_view path) {
  std::string t = cutAtNul(path);
  trimTrailingSeparators(t);
  size_t slash = t.rfind('/');
  if (slash != std::string::npos && slash + 1 < t.size()) t.erase(0, slash + 1);
  return t;
}

std::string combinePath(std::string_view base, std::string_view name) {
  std::string n = cutAtNul(name);
  std::string t = cutAtNul(base);
  if (t == "." && !n.empty()) return n;
  trimTrailingSeparators(t);
  if (!n.empty() && !t.empty() && t.back() != '/') t.push_back('/');
  t += n;
  return t;
}

std::string joinPath(const std::string& dir, const std::string& file) {
  if (dir.empty()) return file;
  if (file.empty()) return dir;
  if (dir.back() == '/' || dir.back() == '\\') return dir + file;
  return dir + "/" + file;
}

}  // namespace commons
}  // namespace qovix
