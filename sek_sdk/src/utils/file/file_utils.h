#ifndef SEK_SDK_SRC_UTILS_FILE_FILE_UTILS_H_
#define SEK_SDK_SRC_UTILS_FILE_FILE_UTILS_H_

// Files for the SDK: existence, sizes and removal, path joining and cutting
// (this header), zip archives over minizip for the diagnostics upload
// (zip_file.h) and the CityHash values stored data depends on (city_hash.h).
// Plain functions; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace qovix {
namespace commons {

// Files. None of these logs; failures show only in the result.

// True when stat() succeeds for `path`.
bool fileExists(const std::string& path);
// True when `path` is not empty and can be opened for reading.
bool fileIsReadable(const std::string& path);
// Stores the size of `path` in *size; false (size untouched) when `size` is
// null or the file cannot be stat()ed.
bool getFileSize(const std::string& path, int64_t* size);
// Removes the file; a failure is not reported.
void removeFile(const std::string& path);

// Slash-separated paths. Views end at their first NUL character.

// The view's characters up to its first NUL.
std::string cutAtNul(std::string_view text);
// Drops trailing "/" while at least two characters remain; exactly "//" is
// kept as it is.
void trimTrailingSeparators(std::string& text);
// The directory part: "a/b" -> "a", "/a" -> "/", "a" -> ".", "//a" -> "//".
std::string parentPath(std::string_view path);
// The last component: "a/b/" -> "b", "a" -> "a", "/" -> "/".
std::string fileName(std::string_view path);
// `base` and `name` joined by one "/"; a base of "." gives `name` alone.
std::string combinePath(std::string_view base, std::string_view name);
// `dir` and `file` joined by "/" unless `dir` already ends with "/" or "\".
std::string joinPath(const std::string& dir, const std::string& file);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_FILE_FILE_UTILS_H_
