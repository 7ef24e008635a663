#ifndef SEK_SDK_SRC_MAIN_CORE_LIVE_STREAM_IMPL_H_
#define SEK_SDK_SRC_MAIN_CORE_LIVE_STREAM_IMPL_H_

// The live stream of one connection: publishes its streams to CDN addresses
// through the connection's live stream manager, made (with its context) by
// the first call and rebuilt after the connection is lost or the server bans
// the client.
//
//   qovix_refptr<ILiveStream> live = service->createLiveStream(connection, appId);
//   live->registerObserver(&observer);
//   live->addPublishStreamUrl("rtmp://cdn/live/key", false);

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sek_sdk/src/main/core/live_transcoding.h"
#include "sek_sdk/src/main/core/rtc_connection_interface.h"
#include "sek_sdk/src/main/core/rtc_connection_observer.h"
#include "sek_sdk/src/main/core/service_track_makers.h"
#include "sek_sdk_private/src/live_stream/live_publish_messages.h"
#include "sek_sdk_private/src/live_stream/live_stream_context.h"
#include "sek_sdk_private/src/live_stream/live_stream_manager.h"

namespace qovix {
namespace base {
class BaseContext;
}
namespace rtc {

// What every call reads of the connection's call before it goes on.
struct LiveStreamCallFacts {
  base::BaseContext* baseContext = nullptr;
  std::string channelId;
  std::string sid;
  std::string info;
  uint32_t uid = 0;
  int channelProfile = 0;
  int clientRole = 0;
  // The signalling links to use; 0 keeps both.
  uint32_t linkFlags = 0;
  int32_t extraValue = 0;
  bool flag = false;
  std::vector<std::string> workerAccounts;
  std::vector<std::string> workerAddresses;
};

// Converts the application's settings into the request record: users' zOrder
// shifted by one, images of both lists with alpha 1.0. False (nothing
// written) when a user's zOrder is outside 0 to 100.
bool toTranscodingRequest(const LiveTranscoding& from, live_stream::TranscodingRequest* to);

// State lives on the major worker: every operation runs there as a
// synchronous task; the connection's callbacks wait for their task there.
class LiveStreamImpl : public ILiveStream, public IRtcConnectionObserver {
 public:
  LiveStreamImpl(
      std::shared_ptr<IRtcConnection> connection, const char* app_id,
      live_stream::LiveStreamEnvironment environment = live_stream::LiveStreamEnvironment());
  ~LiveStreamImpl() override;
  LiveStreamImpl(const LiveStreamImpl&) = delete;
  LiveStreamImpl& operator=(const LiveStreamImpl&) = delete;

  // ILiveStream
  int addPublishStreamUrl(const char* url, bool transcoding_enabled) override;
  int removePublishStreamUrl(const char* url) override;
  int setLiveTranscoding(const LiveTranscoding& transcoding) override;
  int registerObserver(live_stream::ILiveStreamObserver* observer) override;
  int unregisterObserver(live_stream::ILiveStreamObserver* observer) override;

  // IRtcConnectionObserver
  void onDisconnected(const TConnectionInfo& info, int reason) override;
  void onConnectionFailure(const TConnectionInfo& info, int reason) override;

  // For tests, on the major worker.
  live_stream::LiveStreamManager* manager() const { return manager_.get(); }
  live_stream::LiveStreamContext* context() const { return context_.get(); }
  const live_stream::LiveStreamEnvironment& environment() const { return environment_; }

 protected:
  // The call's facts; false when the connection has no call to read.
  virtual bool readCallFacts(LiveStreamCallFacts* facts);

 private:
  // Makes sure the context and manager exist and carry the call's facts.
  void prepare();
  void quitAfterLoss();
  int runOnMajor(std::function<int()> task, int not_run);

  std::string app_id_;
  std::shared_ptr<IRtcConnection> connection_;
  live_stream::LiveStreamEnvironment environment_;
  std::shared_ptr<live_stream::LiveStreamManager> manager_;
  std::shared_ptr<live_stream::LiveStreamContext> context_;
  live_stream::ILiveStreamObserver* observer_ = nullptr;
  // Whether the manager holds the stored observer's registration.
  bool observer_registered_ = false;
  bool reset_pending_ = false;
};

// Makes the service hand out LiveStreamImpl for its live-stream calls, each
// running in `environment`: the product's when left empty; a test leads it to
// its stand-ins (access points, clock, messaging). An empty version text is
// filled with the SDK's own, missing report listeners with the process's.
void installLiveStreamMaker(
    live_stream::LiveStreamEnvironment environment = live_stream::LiveStreamEnvironment());

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_LIVE_STREAM_IMPL_H_
