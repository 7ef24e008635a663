#include "sek_sdk/src/utils/net/http/http_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/utils/net/http/multipart_form.h"
#include "testing/http_server/http_test_server.h"
#include "testing/loopback/loopback.h"
#include "testing/runtime/log_capture.h"
#include "testing/runtime/test_worker.h"
#include "testing/runtime/wait.h"

namespace qovix {
namespace commons {
namespace {

using testing::HttpTestRequest;
using testing::HttpTestResponse;
using testing::HttpTestServer;

HttpTestResponse ok(const std::string& body) {
  HttpTestResponse response;
  response.body = body;
  return response;
}

using qovix::testing::HeldLoopbackPort;

class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }
  void TearDown() override {
    onWorker([&] {
      get_.reset();
      client_.reset();
    });
  }
  template <typename F>
  void onWorker(F f) {
    worker_.run(f);
  }
  NetworkEngine* engine() { return worker_.engine(); }

  // Fetches `url` with an HttpGetRequest; the done code and the body read
  // chunk by chunk.
  std::pair<int, std::string> fetch(const std::string& url, const std::string& host = "") {
    auto done = std::make_shared<std::promise<int>>();
    auto body = std::make_shared<std::string>();
    std::future<int> code = done->get_future();
    int started = 0;
    onWorker([&] {
      get_ = std::make_unique<HttpGetRequest>(
          engine(), url, [done](int c) { done->set_value(c); },
          [this, body](int) {
            char buffer[7];
            int n;
            while ((n = get_->readBody(buffer, sizeof(buffer))) > 0)
              body->append(buffer, static_cast<size_t>(n));
          },
          host);
      started = get_->start();
    });
    if (started != 0) return {started, ""};
    if (code.wait_for(testing::kWaitLimit) != std::future_status::ready) return {-1000, ""};
    return {code.get(), *body};
  }

  HttpTestServer server_;
  testing::TestWorker worker_{"HttpTest"};
  std::unique_ptr<HttpGetRequest> get_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(HttpTest, GetDeliversTheBodyInChunks) {
  std::string big(100000, 'x');
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  server_.setResponse("/data", ok(big));
  auto result = fetch(server_.baseUrl() + "/data");
  EXPECT_EQ(result.first, 0);
  EXPECT_EQ(result.second, big);
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/data");
  EXPECT_EQ(requests[0].header("Host"), server_.hostPort());
  EXPECT_EQ(requests[0].header("Connection"), "close");
}

TEST_F(HttpTest, UrlForms) {
  server_.setResponse("/", ok("root"));
  server_.setResponse("/a", ok("a"));
  std::string authority = server_.hostPort();
  // A scheme in capitals is accepted; no path asks for "/".
  EXPECT_EQ(fetch("HTTP://" + authority), std::make_pair(0, std::string("root")));
  EXPECT_EQ(fetch("http://" + authority + "/a?b=1"), std::make_pair(0, std::string("a")));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/");
  EXPECT_EQ(requests[1].target, "/a?b=1");

  struct Refused {
    std::string url;
    std::string log;
  } refused[] = {
      {"https://" + authority + "/a", "url must be http"},
      {"ftp://" + authority + "/a", "url must be http"},
      {"/only/a/path", "url must be http"},
      {"http:///a", "url must have a host"},
      {"http://[::1/a", "malformed url: 'http://[::1/a'"},
  };
  testing::LogCapture capture;
  for (const auto& r : refused) EXPECT_EQ(fetch(r.url).first, kHttpFailed) << r.url;
  const std::string& log = capture.text();
  for (const auto& r : refused) EXPECT_NE(log.find(r.log), std::string::npos) << r.url;
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(HttpTest, StatusCodes) {
  server_.setResponse("/gone", HttpTestResponse{404, {}, "nope"});
  server_.setResponse("/nowhere", HttpTestResponse{302, {}, ""});
  EXPECT_EQ(fetch(server_.baseUrl() + "/gone").first, 404);
  // A redirect without a Location is no usable answer.
  EXPECT_EQ(fetch(server_.baseUrl() + "/nowhere").first, kHttpTransportError);
  const HeldLoopbackPort closed;
  EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(closed.port()) + "/x").first,
            kHttpTransportError);
}

TEST_F(HttpTest, FollowsRedirectChains) {
  server_.setRedirect("/r1", 302, "/r2");
  server_.setRedirect("/r2", 301, server_.baseUrl() + "/dir/r3");
  server_.setRedirect("/dir/r3", 302, "final?x=1");
  server_.setResponse("/dir/final", ok("done"));
  auto result = fetch(server_.baseUrl() + "/r1");
  EXPECT_EQ(result, std::make_pair(0, std::string("done")));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].target, "/dir/final?x=1");
}

TEST_F(HttpTest, RedirectToAnotherHostSendsThatHost) {
  HttpTestServer other("127.0.0.2");
  ASSERT_TRUE(other.start());
  other.setResponse("/there", ok("other"));
  server_.setRedirect("/go", 302, other.baseUrl() + "/there");
  auto result = fetch(server_.baseUrl() + "/go", "api.example");
  EXPECT_EQ(result, std::make_pair(0, std::string("other")));
  // The caller's Host goes to the server of its URL only.
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].header("Host"), "api.example");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].header("Host"), other.hostPort());
  onWorker([&] { EXPECT_EQ(get_->hostHeader(), other.hostPort()); });
}

TEST_F(HttpTest, RedirectLoopEndsAfterFiveFollows) {
  server_.setRedirect("/loop", 302, "/loop");
  EXPECT_EQ(fetch(server_.baseUrl() + "/loop").first, kHttpTransportError);
  EXPECT_EQ(server_.requests().size(), 1u + HttpGetRequest::kMaxRedirects);
}

TEST_F(HttpTest, OwnerMayRestartOrDestroyFromItsCallback) {
  server_.setResponse("/a", ok("a"));
  std::promise<void> finished;
  int restarts = 0;
  onWorker([&] {
    get_ = std::make_unique<HttpGetRequest>(
        engine(), server_.baseUrl() + "/a",
        [&](int code) {
          EXPECT_EQ(code, 0);
          if (restarts++ == 0) {
            EXPECT_EQ(get_->start(), 0);
          } else {
            get_.reset();
            finished.set_value();
          }
        },
        nullptr, "");
    EXPECT_EQ(get_->start(), 0);
  });
  ASSERT_EQ(finished.get_future().wait_for(testing::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(server_.requests().size(), 2u);
  // Let the deferred release of the last connection run.
  worker_.drain();
}

struct ClientRecord {
  std::vector<std::pair<int, int>> states;
  std::vector<std::string> bodies;
};

class HttpClientTest : public HttpTest {
 protected:
  // Sends one request and waits for its final state.
  ClientRecord send(int method, const std::string& uri, std::vector<std::string> parts,
                    std::vector<std::pair<std::string, std::string>> headers = {}) {
    auto record = std::make_shared<ClientRecord>();
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> done = finished->get_future();
    onWorker([&] {
      client_ = std::make_unique<HttpClient>(
          engine(), uri,
          [record, finished](int state, int code) {
            record->states.emplace_back(state, code);
            if (state == 2) finished->set_value();
          },
          [record, finished](const char* data, int length) {
            EXPECT_EQ(data[length], '\0');
            record->bodies.emplace_back(data, static_cast<size_t>(length));
            finished->set_value();
          },
          "127.0.0.1", server_.port());
      for (const auto& h : headers) client_->setHeader(h.first, h.second);
      for (const auto& p : parts) client_->addBodyPart(p);
      EXPECT_EQ(client_->makeRequest(method), 0);
    });
    EXPECT_EQ(done.wait_for(testing::kWaitLimit), std::future_status::ready);
    return *record;
  }
};

TEST_F(HttpClientTest, GetHandsOverTheBodyOfA200) {
  server_.setResponse("/info", ok("{\"a\":1}"));
  ClientRecord r = send(kHttpGet, "/info", {"ignored"}, {{"X-B", "2"}, {"X-A", "1"}});
  EXPECT_EQ(r.states, (std::vector<std::pair<int, int>>{{0, 0}, {1, 200}}));
  EXPECT_EQ(r.bodies, (std::vector<std::string>{"{\"a\":1}"}));
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("host"), "127.0.0.1");
  EXPECT_EQ(requests[0].header("X-A"), "1");
  EXPECT_EQ(requests[0].body, "");
}

TEST_F(HttpClientTest, OtherAnswersGiveStateTwoAndNoBody) {
  server_.setResponse("/missing", HttpTestResponse{404, {}, "not here"});
  ClientRecord r = send(kHttpGet, "/missing", {});
  EXPECT_EQ(r.states, (std::vector<std::pair<int, int>>{{0, 0}, {2, 404}}));
  EXPECT_TRUE(r.bodies.empty());
}

TEST_F(HttpClientTest, MethodsAndBodies) {
  server_.setResponse("/m", ok("ok"));
  struct Case {
    int index;
    std::string method;
    std::string body;
  } cases[] = {
      {kHttpPut, "PUT", "ab"},
      {kHttpPost, "POST", "ab"},
      {kHttpDelete, "DELETE", ""},
      {7, "POST", "ab"},
  };
  for (const auto& c : cases) {
    ClientRecord r = send(c.index, "/m", {"a", "b"});
    EXPECT_EQ(r.bodies, (std::vector<std::string>{"ok"})) << c.index;
  }
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i].method, cases[i].method) << i;
    EXPECT_EQ(requests[i].body, cases[i].body) << i;
  }
}

TEST_F(HttpClientTest, MultipartUploadArrivesByteForByte) {
  server_.setResponse("/upload", ok("stored"));
  std::string archive;
  for (int i = 0; i < 3000; ++i) archive.push_back(static_cast<char>(i * 7));
  auto record = std::make_shared<ClientRecord>();
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> done = finished->get_future();
  std::vector<std::string> parts;
  onWorker([&] {
    client_ = std::make_unique<HttpClient>(
        engine(), "/upload",
        [record, finished](int state, int code) {
          record->states.emplace_back(state, code);
          if (state == 2) finished->set_value();
        },
        [record, finished](const char* data, int length) {
          record->bodies.emplace_back(data, static_cast<size_t>(length));
          finished->set_value();
        },
        "127.0.0.1", server_.port());
    MultipartForm form(client_.get());
    form.addHeader("X-Device", "test");
    form.addFile("file", "logs.zip", archive);
    form.addField("uid", "42");
    parts = form.bodyParts();
    EXPECT_EQ(form.submit(kHttpPost), 0);
  });
  ASSERT_EQ(done.wait_for(testing::kWaitLimit), std::future_status::ready);
  EXPECT_EQ(record->bodies, (std::vector<std::string>{"stored"}));
  std::string expected;
  for (const auto& p : parts) expected += p;
  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].header("Content-Type"),
            std::string("multipart/form-data; boundary=") + MultipartForm::kBoundary);
  EXPECT_EQ(requests[0].header("X-Device"), "test");
  EXPECT_EQ(requests[0].header("Content-Length"), std::to_string(expected.size()));
  EXPECT_EQ(requests[0].body, expected);
  EXPECT_NE(expected.find(archive), std::string::npos);
  EXPECT_LT(expected.find("name=\"uid\""), expected.find("filename=\"logs.zip\""));
}

TEST_F(HttpClientTest, RefusedConnectionGivesStateTwo) {
  auto record = std::make_shared<ClientRecord>();
  auto finished = std::make_shared<std::promise<void>>();
  const HeldLoopbackPort closed;
  std::future<void> done = finished->get_future();
  onWorker([&] {
    client_ = std::make_unique<HttpClient>(
        engine(), "/x",
        [record, finished](int state, int code) {
          record->states.emplace_back(state, code);
          if (state == 2) finished->set_value();
        },
        nullptr, "127.0.0.1", closed.port());
    EXPECT_EQ(client_->makeRequest(kHttpGet), 0);
  });
  ASSERT_EQ(done.wait_for(testing::kWaitLimit), std::future_status::ready);
  // No status came: 1 stands in for it.
  EXPECT_EQ(record->states, (std::vector<std::pair<int, int>>{{0, 0}, {2, 1}}));
}

}  // namespace
}  // namespace commons
}  // namespace qovix
