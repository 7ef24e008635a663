#ifndef SEK_SDK_SRC_UTILS_NET_HTTP_MULTIPART_FORM_H_
#define SEK_SDK_SRC_UTILS_NET_HTTP_MULTIPART_FORM_H_

// Builds a multipart/form-data request on an HttpClient: extra headers, form
// fields and files are collected in call order and handed to the client as
// headers and body parts by submit(); every form field goes before every file.
//
//   MultipartForm form(&client);
//   form.addField("uid", "123");
//   form.addFile("file", "logs.zip", archive_bytes);
//   form.submit(kHttpPost);

#include <string>
#include <utility>
#include <vector>

#include "sek_sdk/src/utils/net/net_result.h"

namespace qovix {
namespace commons {

class HttpClient;

// submit() without a client to send through.
constexpr int kMultipartNoClient = -1;

// Thread: its client's engine thread.
class MultipartForm {
 public:
  // 16 hyphen-minus characters and "QovixLab".
  static const char kBoundary[];

  explicit MultipartForm(HttpClient* sink) : sink_(sink) {}

  void addHeader(const std::string& name, const std::string& value);
  void addField(const std::string& name, const std::string& value);
  void addFile(const std::string& name, const std::string& file_name, const std::string& content);

  // Hands everything to the client and sends it with `method_index`
  // (HttpMethodIndex). kMultipartNoClient without a client,
  // kNetInvalidArgument when a value or a content holds the boundary
  // delimiter (the form would be cut there), otherwise the client's
  // makeRequest result.
  int submit(int method_index);

  // The body parts submit() produces, in order.
  std::vector<std::string> bodyParts() const;

 private:
  struct File {
    std::string name;
    std::string fileName;
    std::string content;
  };

  HttpClient* sink_;
  std::string boundary_ = kBoundary;
  std::vector<std::pair<std::string, std::string>> extra_headers_;
  std::vector<std::pair<std::string, std::string>> form_fields_;
  std::vector<File> files_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_NET_HTTP_MULTIPART_FORM_H_
