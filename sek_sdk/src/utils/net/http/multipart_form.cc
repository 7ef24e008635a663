#include "sek_sdk/src/utils/net/http/multipart_form.h"

#include "sek_sdk/src/utils/net/http/http_client.h"

namespace qovix {
namespace commons {

const char MultipartForm::kBoundary[] = "----------------QovixLab";

namespace {

constexpr char kCrLf[] = "\r\n";

// A name inside a quoted Content-Disposition parameter: quotes and line
// breaks are percent-encoded as browsers do, so a name cannot end the
// parameter or add header lines to the part.
std::string quotedParameter(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "%22";
        break;
      case '\r':
        out += "%0D";
        break;
      case '\n':
        out += "%0A";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

}  // namespace

void MultipartForm::addHeader(const std::string& name, const std::string& value) {
  extra_headers_.emplace_back(name, value);
}

void MultipartForm::addField(const std::string& name, const std::string& value) {
  form_fields_.emplace_back(name, value);
}

void MultipartForm::addFile(const std::string& name, const std::string& file_name,
                            const std::string& content) {
  files_.push_back({name, file_name, content});
}

std::vector<std::string> MultipartForm::bodyParts() const {
  const std::string delimiter = "--" + boundary_;
  std::vector<std::string> parts;
  for (const auto& field : form_fields_) {
    parts.push_back(delimiter + kCrLf + "Content-Disposition: form-data; name=\"" +
                    quotedParameter(field.first) + "\"" + kCrLf + kCrLf);
    parts.push_back(field.second);
    parts.push_back(kCrLf);
  }
  for (const auto& file : files_) {
    parts.push_back(delimiter + kCrLf + "Content-Disposition: form-data; name=\"" +
                    quotedParameter(file.name) + "\"; filename=\"" +
                    quotedParameter(file.fileName) + "\"" + kCrLf +
                    "Content-Type: application/octet-stream" + kCrLf + kCrLf);
    parts.push_back(file.content);
    parts.push_back(kCrLf);
  }
  parts.push_back(delimiter + "--" + kCrLf);
  return parts;
}

int MultipartForm::submit(int method_index) {
  if (sink_ == nullptr) return kMultipartNoClient;
  const std::string delimiter = "--" + boundary_;
  for (const auto& field : form_fields_) {
    if (field.second.find(delimiter) != std::string::npos) return kNetInvalidArgument;
  }
  for (const auto& file : files_) {
    if (file.content.find(delimiter) != std::string::npos) return kNetInvalidArgument;
  }
  for (const auto& header : extra_headers_) sink_->setHeader(header.first, header.second);
  sink_->setHeader("Content-Type", "multipart/form-data; boundary=" + boundary_);
  for (auto& part : bodyParts()) sink_->addBodyPart(part);
  return sink_->makeRequest(method_index);
}

}  // namespace commons
}  // namespace qovix
