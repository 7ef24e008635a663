#ifndef TESTING_RTC_ENGINE_FAKES_RECORDING_RTC_ENGINE_H_
#define TESTING_RTC_ENGINE_FAKES_RECORDING_RTC_ENGINE_H_

// A fake RTC engine for the natives' tests: it writes each call as one line
// ("joinChannelEx tok room 7 camera=1 ..."), answers scripted results, and
// fires scripted events at the handlers it was given.
//
//   RecordingRtcEngine::install();                 // createQovixRtcEngine() makes fakes
//   RecordingRtcEngine::script().results["joinChannelEx"] = -17;
//   ... native calls ...
//   RecordingRtcEngine* engine = RecordingRtcEngine::last();
//   EXPECT_EQ(engine->calls(), (Lines{"initializeEx ...", "joinChannelEx ..."}));
//   engine->fireEvent(engine->defaultHandler(), 13013, &record);
//
// initializeEx answers like the engine: -101 for an app id that is not 32
// characters, -2 without a handler, else the scripted result.
//
// Thread: any thread (calls are recorded under a lock).

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk/src/utils/sync/thread_annotations.h"

namespace qovix {
namespace testing {

class RecordingRtcEngine : public rtc::RtcEngine {
 public:
  using Lines = std::vector<std::string>;

  // What the next engines answer.
  struct Script {
    // By operation name; absent names answer 0.
    std::map<std::string, int> results;
    // Connection ids the Ex joins hand out, in order (then 100, 101, ...).
    std::vector<rtc::conn_id_t> connectionIds;
    // Users the user-info queries find.
    std::map<uint32_t, std::string> users;
  };

  // Makes createQovixRtcEngine() build fakes; uninstall() clears the maker
  // and the script.
  static void install();
  static void uninstall();
  static Script& script();
  // The engine made last while it exists, else null.
  static RecordingRtcEngine* last();
  // Lines of every engine released so far (release is the last line).
  static Lines releasedCalls();

  RecordingRtcEngine();
  ~RecordingRtcEngine() override;

  Lines calls() const;
  rtc::IRtcEngineEventHandler* defaultHandler() const;
  // The handler of the last Ex join (even a failed one).
  rtc::IRtcEngineEventHandler* lastExHandler() const;
  // Hands `record` to `handler`'s packed-event operation; answers its result.
  static bool fireEvent(rtc::IRtcEngineEventHandler* handler, int event_id,
                        const std::string* record);
  // Lines of the media-engine interface ("setExternalVideoSource 0 0 0",
  // "release"); calls() has them too, prefixed "media ".
  Lines mediaCalls() const;

  int initializeEx(const rtc::RtcEngineContextEx& context) override;
  int queryInterface(int id, void** out) override;
  void release(bool sync) override;
  int joinChannel(const char* token, const char* channel_id, const char* info,
                  uint32_t uid) override;
  int joinChannel(const char* token, const char* channel_id, uint32_t uid,
                  const rtc::ChannelMediaOptions& options) override;
  int joinChannelEx(const char* token, const char* channel_id, uint32_t uid,
                    const rtc::ChannelMediaOptions& options, rtc::IRtcEngineEventHandler* handler,
                    rtc::conn_id_t* connection_id) override;
  int joinChannelWithUserAccount(const char* token, const char* channel_id,
                                 const char* user_account) override;
  int joinChannelWithUserAccount(const char* token, const char* channel_id,
                                 const char* user_account,
                                 const rtc::ChannelMediaOptions& options) override;
  int joinChannelWithUserAccountEx(const char* token, const char* channel_id,
                                   const char* user_account,
                                   const rtc::ChannelMediaOptions& options,
                                   rtc::IRtcEngineEventHandler* handler,
                                   rtc::conn_id_t* connection_id) override;
  int updateChannelMediaOptions(const rtc::ChannelMediaOptions& options,
                                rtc::conn_id_t connection_id) override;
  int leaveChannel() override;
  int leaveChannel(const rtc::LeaveChannelOptions& options) override;
  int leaveChannelEx(const char* channel_id, rtc::conn_id_t connection_id) override;
  int registerLocalUserAccount(const char* app_id, const char* user_account) override;
  int getUserInfoByUserAccount(const char* user_account, rtc::UserInfo* info,
                               rtc::conn_id_t connection_id) override;
  int getUserInfoByUid(uint32_t uid, rtc::UserInfo* info, rtc::conn_id_t connection_id) override;
  int renewToken(const char* token) override;
  int setParameters(const char* parameters) override;

  // "camera=1 audio=0 ..." of the present members; "-" for an absent one.
  static std::string describe(const rtc::ChannelMediaOptions& options);

 private:
  class MediaEngine;
  int record(const std::string& name, const std::string& line);
  int exJoin(const std::string& name, const std::string& line, rtc::IRtcEngineEventHandler* handler,
             rtc::conn_id_t* connection_id);

  mutable commons::Mutex mutex_;
  Lines calls_ GUARDED_BY(mutex_);
  Lines media_calls_ GUARDED_BY(mutex_);
  rtc::IRtcEngineEventHandler* default_handler_ GUARDED_BY(mutex_) = nullptr;
  rtc::IRtcEngineEventHandler* last_ex_handler_ GUARDED_BY(mutex_) = nullptr;
  bool initialized_ GUARDED_BY(mutex_) = false;
  size_t next_connection_ GUARDED_BY(mutex_) = 0;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_RTC_ENGINE_FAKES_RECORDING_RTC_ENGINE_H_
