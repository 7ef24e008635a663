#include "sek_sdk/src/utils/net/http/multipart_form.h"

#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/http/http_client.h"

namespace qovix {
namespace commons {
namespace {

// Keeps what the form hands to its client instead of sending it.
class RecordingClient : public HttpClient {
 public:
  RecordingClient() : HttpClient(nullptr, "/upload", nullptr, nullptr, "upload.example", 80) {}
  void setHeader(const std::string& name, const std::string& value) override {
    headers[name] = value;
  }
  void addBodyPart(const std::string& part) override { body += part; }
  int makeRequest(int method_index) override {
    method = method_index;
    return 0;
  }
  std::map<std::string, std::string> headers;
  std::string body;
  int method = -1;
};

const std::string kDelimiter = std::string("--") + MultipartForm::kBoundary;

TEST(MultipartFormTest, BoundaryIsSixteenHyphensAndName) {
  EXPECT_EQ(std::string(MultipartForm::kBoundary), "----------------QovixLab");
}

TEST(MultipartFormTest, SingleFieldBody) {
  RecordingClient client;
  MultipartForm form(&client);
  form.addField("f", "v");
  ASSERT_EQ(form.submit(kHttpPost), 0);
  EXPECT_EQ(client.method, kHttpPost);
  EXPECT_EQ(client.body, kDelimiter +
                             "\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nv\r\n" +
                             kDelimiter + "--\r\n");
  EXPECT_EQ(client.headers["Content-Type"],
            std::string("multipart/form-data; boundary=") + MultipartForm::kBoundary);
}

TEST(MultipartFormTest, FieldsGoBeforeFilesAndHeadersArePassedOn) {
  RecordingClient client;
  MultipartForm form(&client);
  form.addHeader("X-Token", "t1");
  form.addFile("file", "log.zip", std::string("PK\x03\x04\0z", 6));
  form.addField("uid", "42");
  form.addField("empty", "");
  ASSERT_EQ(form.submit(9), 0);
  EXPECT_EQ(client.method, 9);
  EXPECT_EQ(client.headers["X-Token"], "t1");
  const std::string expected =
      kDelimiter + "\r\nContent-Disposition: form-data; name=\"uid\"\r\n\r\n42\r\n" + kDelimiter +
      "\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n\r\n" + kDelimiter +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"log.zip\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      std::string("PK\x03\x04\0z", 6) + "\r\n" + kDelimiter + "--\r\n";
  EXPECT_EQ(client.body, expected);
}

TEST(MultipartFormTest, NamesCannotBreakOutOfTheirParameter) {
  RecordingClient client;
  MultipartForm form(&client);
  form.addFile("a\"b", "x\r\nContent-Type: text/html\".zip", "c");
  ASSERT_EQ(form.submit(kHttpPost), 0);
  EXPECT_NE(
      client.body.find("name=\"a%22b\"; filename=\"x%0D%0AContent-Type: text/html%22.zip\"\r\n"),
      std::string::npos);
}

TEST(MultipartFormTest, Refusals) {
  MultipartForm no_sink(nullptr);
  no_sink.addField("f", "v");
  EXPECT_EQ(no_sink.submit(kHttpPost), kMultipartNoClient);

  // Content holding the delimiter would end the form early.
  RecordingClient client;
  MultipartForm form(&client);
  form.addFile("file", "a.bin", "head\r\n" + kDelimiter + "--\r\ntail");
  EXPECT_EQ(form.submit(kHttpPost), kNetInvalidArgument);
  EXPECT_EQ(client.method, -1);
  EXPECT_TRUE(client.body.empty());
}

}  // namespace
}  // namespace commons
}  // namespace qovix
