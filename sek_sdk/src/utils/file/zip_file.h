#ifndef SEK_SDK_SRC_UTILS_FILE_ZIP_FILE_H_
#define SEK_SDK_SRC_UTILS_FILE_ZIP_FILE_H_

#include <string>

namespace qovix {
namespace commons {

constexpr int kZipOk = 0;
constexpr int kZipFailed = -1;

// Adds the whole of `filePath` to the zip archive `archivePath` as `entryName`
// (deflated at level 9). A missing archive is created; an existing one gets
// the entry appended. kZipOk on success, kZipFailed when a text is empty, the file cannot
// be read or is empty, the entry name is not a plain relative name (leading
// "/", "\", ":" or a ".." component), or the archive cannot be written.
int zipAddFile(const std::string& archivePath, const std::string& entryName,
               const std::string& filePath);

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_FILE_ZIP_FILE_H_
