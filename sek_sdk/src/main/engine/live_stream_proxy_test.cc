#include "sek_sdk/src/main/engine/live_stream_proxy.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/main/base_context/event_records.h"
#include "sek_sdk/src/main/engine/channel_test_support.h"
#include "sek_sdk/src/utils/runtime/utilities_context.h"
#include "testing/runtime/test_worker.h"

namespace qovix {
namespace rtc {
namespace {

// A live stream that answers what the test sets and records its observer.
class FakeLiveStream : public ILiveStream {
 public:
  int addPublishStreamUrl(const char* url, bool) override {
    calls.push_back(std::string("add ") + url);
    return result;
  }
  int removePublishStreamUrl(const char* url) override {
    calls.push_back(std::string("remove ") + url);
    return result;
  }
  int setLiveTranscoding(const LiveTranscoding&) override {
    calls.push_back("transcoding");
    return result;
  }
  int registerObserver(live_stream::ILiveStreamObserver* observer) override {
    ++registrations;
    this->observer = observer;
    return 0;
  }
  int unregisterObserver(live_stream::ILiveStreamObserver*) override { return 0; }
  int result = 0;
  int registrations = 0;
  live_stream::ILiveStreamObserver* observer = nullptr;
  std::vector<std::string> calls;
};

class ReportingConnection : public channel_test::FakeChannelConnection {
 public:
  ReportingConnection() : FakeChannelConnection(1) {}
  void reportApiCallResult(int code, const char* api, const char*) override {
    reports.push_back(std::to_string(code) + " " + api);
  }
  std::vector<std::string> reports;
};

// Records typed callbacks and packed records; `takeRecords` answers
// onEvent.
class Handler : public IRtcEngineEventHandler {
 public:
  bool onEvent(int event_id, const std::string* record) override {
    add("record " + std::to_string(event_id) + " " +
        std::to_string(record != nullptr ? record->size() : 99999));
    return takeRecords;
  }
  void onEvent1120(const char* url, int state, int reason) override {
    add("state " + std::string(url) + " " + std::to_string(state) + " " + std::to_string(reason));
  }
  void onEvent1110(const char* url, int error) override {
    add("added " + std::string(url) + " " + std::to_string(error));
  }
  void onEvent1111(const char* url) override { add("removed " + std::string(url)); }
  void onEvent1112() override { add("transcoding"); }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    out.swap(lines_);
    return out;
  }
  bool takeRecords = false;

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class LiveStreamProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { commons::initUtilities(); }
  void TearDown() override {
    proxy_.reset();
    commons::uninitUtilities();
  }
  void make(bool pass_through) {
    live_ = new ::rtc::RefCountedObject<FakeLiveStream>();
    connection_ = std::make_shared<ReportingConnection>();
    proxy_ = std::make_unique<LiveStreamProxy>(
        live_, connection_, LiveStreamProxy::Handlers::create(callbacks_.shared()), pass_through);
  }
  std::vector<std::string> heard() {
    callbacks_.run([] {});
    return handler_.take();
  }

  testing::TestWorker callbacks_{"callbacks"};
  Handler handler_;
  ::rtc::scoped_refptr<FakeLiveStream> live_;
  std::shared_ptr<ReportingConnection> connection_;
  std::unique_ptr<LiveStreamProxy> proxy_;
};

TEST_F(LiveStreamProxyTest, OperationsReportTheLiveStreamsResults) {
  make(false);
  live_->result = -2;
  EXPECT_EQ(proxy_->addPublishStreamUrl("rtmp://cdn/live/a", false), 0);
  EXPECT_EQ(proxy_->addPublishStreamUrl("rtmp://cdn/live/b", true), 0);
  EXPECT_EQ(live_->registrations, 1);  // observed from the first add on
  live_->result = 0;
  EXPECT_EQ(proxy_->removePublishStreamUrl("rtmp://cdn/live/a"), 0);
  EXPECT_EQ(proxy_->setLiveTranscoding(LiveTranscoding()), 0);
  EXPECT_EQ(connection_->reports,
            (std::vector<std::string>{"-2 rtc.api.publish", "-2 rtc.api.publish",
                                      "0 rtc.api.unpublish", "0 rtc.api.unpublish"}));
  EXPECT_EQ(live_->calls,
            (std::vector<std::string>{"add rtmp://cdn/live/a", "add rtmp://cdn/live/b",
                                      "remove rtmp://cdn/live/a", "transcoding"}));
}

TEST_F(LiveStreamProxyTest, CallbacksBecomeEngineEventsOncePerHandler) {
  make(false);
  proxy_->registerEventHandler(&handler_);
  proxy_->registerEventHandler(&handler_);
  proxy_->registerEventHandler(nullptr);
  proxy_->addPublishStreamUrl("rtmp://cdn/live/a", false);
  ASSERT_NE(live_->observer, nullptr);
  live_->observer->onStreamingStateChanged("rtmp://cdn/live/a", 2, 0);
  live_->observer->onStreamPublished("rtmp://cdn/live/a", 0);
  live_->observer->onStreamUnpublished("rtmp://cdn/live/a");
  live_->observer->onTranscodingUpdated();
  EXPECT_EQ(heard(),
            (std::vector<std::string>{"state rtmp://cdn/live/a 2 0", "added rtmp://cdn/live/a 0",
                                      "removed rtmp://cdn/live/a", "transcoding"}));
}

TEST_F(LiveStreamProxyTest, PassThroughHandsRecordsFirst) {
  const std::string url = "rtmp://cdn/live/a";
  make(true);
  proxy_->registerEventHandler(&handler_);
  proxy_->addPublishStreamUrl(url.c_str(), false);
  // Records: u16 total length, then the url as u16 length and bytes, then
  // the numbers; the transcoding update has no bytes at all.
  handler_.takeRecords = true;
  live_->observer->onStreamingStateChanged(url.c_str(), 1, 0);
  live_->observer->onStreamUnpublished(url.c_str());
  live_->observer->onTranscodingUpdated();
  const std::string state_size = std::to_string(2 + 2 + url.size() + 8);
  const std::string removed_size = std::to_string(2 + 2 + url.size());
  EXPECT_EQ(heard(), (std::vector<std::string>{"record 1120 " + state_size,
                                               "record 1111 " + removed_size, "record 1112 0"}));
  // A handler that does not take the record gets the typed callback too.
  handler_.takeRecords = false;
  live_->observer->onStreamPublished(url.c_str(), 5);
  EXPECT_EQ(heard(),
            (std::vector<std::string>{"record 1110 " + std::to_string(2 + 2 + url.size() + 4),
                                      "added " + url + " 5"}));
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
