#ifndef SEK_SDK_SRC_MAIN_ENGINE_MEDIA_PLAYER_TEST_FAKES_H_
#define SEK_SDK_SRC_MAIN_ENGINE_MEDIA_PLAYER_TEST_FAKES_H_

// A recording media player for the tests of the media player manager and
// the engine's mixing and effect operations.

#include <mutex>
#include <string>
#include <vector>

#include "sek_sdk/src/main/engine/media_player_manager.h"
#include "sek_sdk/src/utils/observer/observer_set.h"
#include "sek_sdk/src/utils/thread/base_worker.h"

namespace qovix {
namespace rtc {

// A player that records the calls the mixing makes and reports states to
// its observer when the test says so.
class MixingPlayer : public IMediaPlayer {
 public:
  explicit MixingPlayer(int id) : id_(id) {}
  int getSourceId() const override { return id_; }
  int setView(void*) override { return 0; }
  qovix_refptr<ILocalAudioTrack> localAudioTrack() override { return nullptr; }
  qovix_refptr<ILocalVideoTrack> localVideoTrack() override { return nullptr; }
  int open(const char* url, int64_t pos) override {
    const int result = record("open " + std::string(url) + " " + std::to_string(pos), open_result);
    if (result == 0 && auto_report) {
      // The open report comes later from the callback worker, as a source's
      // does.
      qovix_refptr<MixingPlayer> self(this);
      const int error = report_error;
      commons::processCallbackWorker()->asyncCall(QOVIX_FROM_HERE,
                                                  [self, error] { self->report(2, error); });
    }
    return result;
  }
  int play() override { return record("play", 0); }
  int pause() override { return record("pause", pause_result); }
  int resume() override { return record("resume", 0); }
  int stop() override { return record("stop", 0); }
  int seek(int64_t pos) override { return record("seek " + std::to_string(pos), 0); }
  int setLoopCount(int64_t count) override {
    return record("setLoopCount " + std::to_string(count), 0);
  }
  int getDuration(int64_t& value) override {
    value = duration;
    return query_result;
  }
  int getPlayPosition(int64_t& value) override {
    value = 1234;
    return query_result;
  }
  media::base::MEDIA_PLAYER_STATE getState() override { return state; }
  int mute(bool on) override { return record(on ? "mute 1" : "mute 0", 0); }
  int getMute(bool&) override { return 0; }
  int adjustPlayoutVolume(int volume) override {
    return record("playout " + std::to_string(volume), playout_result);
  }
  int getPlayoutVolume(int& volume) override {
    volume = 44;
    return query_result;
  }
  int adjustPublishSignalVolume(int volume) override {
    return record("publish " + std::to_string(volume), publish_result);
  }
  int getPublishSignalVolume(int& volume) override {
    volume = 55;
    return query_result;
  }
  // As a real source's, a removal waits for a report in progress, so the
  // caller may free the observer once it returns.
  int registerPlayerSourceObserver(IMediaPlayerSourceObserver* observer) override {
    observers_.add(observer);
    return 0;
  }
  int unregisterPlayerSourceObserver(IMediaPlayerSourceObserver* observer) override {
    observers_.remove(observer);
    return 0;
  }
  int registerFrameSink(IMediaPlayerFrameSink*) override { return 0; }
  int unregisterFrameSink(IMediaPlayerFrameSink*) override { return 0; }

  // What the player's source would report on the callback worker.
  void report(int state, int error) {
    observers_.notify([state, error](IMediaPlayerSourceObserver* observer) {
      observer->onPlayerSourceStateChanged(static_cast<media::base::MEDIA_PLAYER_STATE>(state),
                                           static_cast<media::base::MEDIA_PLAYER_ERROR>(error));
    });
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    taken.swap(calls_);
    return taken;
  }

  media::base::MEDIA_PLAYER_STATE state = media::base::PLAYER_IDLE;
  int open_result = 0;
  int pause_result = 0;
  int playout_result = 0;
  int publish_result = 0;
  int query_result = 0;
  int64_t duration = 3000;
  bool auto_report = false;
  int report_error = 0;

 private:
  int record(const std::string& call, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    return result;
  }
  const int id_;
  commons::ObserverSet<IMediaPlayerSourceObserver> observers_;
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_ENGINE_MEDIA_PLAYER_TEST_FAKES_H_
