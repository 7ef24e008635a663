#include "sek_sdk/src/main/core/media_player/media_player_source_impl.h"

#include <cstring>
#include <utility>

#include "sek_sdk/src/engine_adapter/base/audio_frame_utils.h"
#include "sek_sdk/src/utils/errors/error_code.h"
#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"
#include "sek_sdk/src/utils/system/clock.h"
#include "sek_sdk/src/utils/thread/base_worker.h"
#include "sek_sdk/src/utils/thread/task_location.h"

namespace qovix {
namespace rtc {

using media::base::MEDIA_PLAYER_ERROR;
using media::base::MEDIA_PLAYER_STATE;
using media::base::MediaStreamInfo;

namespace {

constexpr char kTag[] = "[MPSI]";

std::atomic<int> g_next_source_id{0};
std::atomic<int> g_open_timeout_ms{MediaPlayerSourceImpl::kOpenTimeoutMs};

commons::Mutex g_maker_mutex;
MediaPlayerSourceImpl::ConcreteMaker& concreteMaker() {
  static MediaPlayerSourceImpl::ConcreteMaker* maker = new MediaPlayerSourceImpl::ConcreteMaker();
  return *maker;
}

const char* textOrNull(const char* text) { return text != nullptr ? text : "nullptr"; }
bool emptyText(const char* text) { return text == nullptr || text[0] == '\0'; }

}  // namespace

// One open task's outcome, raced for by its completion on the source's
// worker and its time-out on the callback worker.
struct MediaPlayerSourceImpl::OpenAttempt {
  commons::Mutex mutex;
  // Cleared by the source's destructor.
  MediaPlayerSourceImpl* source GUARDED_BY(mutex) = nullptr;
  bool settled GUARDED_BY(mutex) = false;
  // Callback worker only.
  commons::IoTimerPtr timer;

  // True for the first caller only.
  bool settle() {
    commons::MutexLock lock(&mutex);
    if (settled) return false;
    settled = true;
    return true;
  }
};

void MediaPlayerSourceImpl::setConcreteMaker(ConcreteMaker maker) {
  commons::MutexLock lock(&g_maker_mutex);
  concreteMaker() = std::move(maker);
}

void MediaPlayerSourceImpl::setOpenTimeoutMsForTesting(int timeout_ms) {
  g_open_timeout_ms.store(timeout_ms);
}

qovix_refptr<IMediaPlayerSource> MediaPlayerSourceImpl::create(
    qovix_refptr<IMediaNodeFactory> factory, const WorkerRef& worker,
    MEDIA_PLAYER_SOURCE_TYPE type) {
  ConcreteMaker maker;
  {
    commons::MutexLock lock(&g_maker_mutex);
    maker = concreteMaker();
  }
  if ((type != MEDIA_PLAYER_SOURCE_DEFAULT && type != MEDIA_PLAYER_SOURCE_SIMPLE) || !maker) {
    commons::log(commons::kLogWarning, "%s: failed to create media player source type %d", kTag,
                 static_cast<int>(type));
    return nullptr;
  }
  qovix_refptr<IMediaPlayerSource> made;
  runOnWorker(worker, [&] {
    // The maker's object carries no reference yet: this one is the caller's.
    made = maker(factory, worker);
  });
  return made;
}

int MediaPlayerSourceImpl::runOnWorker(const WorkerRef& worker, const std::function<void()>& task) {
  if (!worker) return commons::kWorkerNotValid;
  commons::SyncCallResult call = worker->syncCall(QOVIX_FROM_HERE, [&task] {
    task();
    return 0;
  });
  if (call.ran()) return 0;
  int code = call.statusCode();
  return code != 0 ? code : commons::kWorkerNotValid;
}

MediaPlayerSourceImpl::MediaPlayerSourceImpl(qovix_refptr<IMediaNodeFactory> factory,
                                             WorkerRef worker)
    : worker_(std::move(worker)),
      source_id_(g_next_source_id.fetch_add(1)),
      open_timeout_ms_(g_open_timeout_ms.load()),
      source_observers_(commons::ObserverManager<IMediaPlayerSourceObserver>::create()),
      audio_frame_observers_(std::make_unique<commons::ObserverSet<IAudioFrameObserver>>()),
      factory_(std::move(factory)) {
  runOnWorker(worker_, [this] {
    if (factory_) {
      pcm_sender_ = factory_->createAudioPcmDataSender();
      video_frame_sender_ = factory_->createVideoFrameSender();
    }
  });
  buildStateTable();
}

MediaPlayerSourceImpl::~MediaPlayerSourceImpl() {
  runOnWorker(worker_, [this] {
    if (pending_open_) {
      commons::MutexLock lock(&pending_open_->mutex);
      pending_open_->source = nullptr;
    }
    video_frame_sender_ = nullptr;
    pcm_sender_ = nullptr;
    factory_ = nullptr;
  });
}

void MediaPlayerSourceImpl::buildStateTable() {
  using media::base::PLAYER_FAILED;
  using media::base::PLAYER_IDLE;
  using media::base::PLAYER_OPENED;
  using media::base::PLAYER_OPENING;
  using media::base::PLAYER_PAUSED;
  using media::base::PLAYER_PAUSING;
  using media::base::PLAYER_PLAYING;
  using media::base::PLAYER_QUERYING;
  using media::base::PLAYER_SEEKING;
  using media::base::PLAYER_STOPPED;
  using media::base::PLAYER_STOPPING;

  const Row open{kActionOpen, PLAYER_OPENING,
                 [this](const std::string& url, int64_t pos, int64_t*, int64_t, MediaStreamInfo*,
                        MEDIA_PLAYER_STATE) { return openHandler(url, pos); }};
  const Row play{
      kActionPlay, PLAYER_PLAYING,
      [this](const std::string&, int64_t, int64_t*, int64_t, MediaStreamInfo*, MEDIA_PLAYER_STATE) {
        return runTask([this] {
          doPlay();
          notifyStateChanged(media::base::PLAYER_PLAYING, media::base::PLAYER_ERROR_NONE);
          return 0;
        });
      }};
  const Row pause{
      kActionPause, PLAYER_PAUSING,
      [this](const std::string&, int64_t, int64_t*, int64_t, MediaStreamInfo*, MEDIA_PLAYER_STATE) {
        return runTask([this] {
          doPause();
          updateStateAndNotify(media::base::PLAYER_PAUSED, media::base::PLAYER_ERROR_NONE);
          return 0;
        });
      }};
  const Row stop{
      kActionStop, PLAYER_STOPPING,
      [this](const std::string&, int64_t, int64_t*, int64_t, MediaStreamInfo*, MEDIA_PLAYER_STATE) {
        return runTask([this] {
          if (doStop()) {
            updateStateAndNotify(media::base::PLAYER_IDLE, media::base::PLAYER_ERROR_NONE);
            return 0;
          }
          updateStateAndNotify(media::base::PLAYER_FAILED, media::base::PLAYER_ERROR_NONE);
          return errorResult(kErrFailed);
        });
      }};
  const Row idle_stop{kActionStop, PLAYER_IDLE,
                      [this](const std::string&, int64_t, int64_t*, int64_t, MediaStreamInfo*,
                             MEDIA_PLAYER_STATE) { return runTask([] { return 0; }); }};
  const Row resume{
      kActionResume, PLAYER_PLAYING,
      [this](const std::string&, int64_t, int64_t*, int64_t, MediaStreamInfo*, MEDIA_PLAYER_STATE) {
        return runTask([this] {
          doResume();
          notifyStateChanged(media::base::PLAYER_PLAYING, media::base::PLAYER_ERROR_NONE);
          return 0;
        });
      }};
  const Row seek{kActionSeek, PLAYER_SEEKING,
                 [this](const std::string&, int64_t pos, int64_t*, int64_t, MediaStreamInfo*,
                        MEDIA_PLAYER_STATE previous) {
                   int64_t unused = 0;
                   return restoringHandler("seek_action_tuple", &unused, previous,
                                           [this, pos] { doSeek(pos); });
                 }};
  const Row get_duration{kActionGetDuration, PLAYER_QUERYING,
                         [this](const std::string&, int64_t, int64_t* out, int64_t,
                                MediaStreamInfo*, MEDIA_PLAYER_STATE previous) {
                           return restoringHandler("get_dur_action_tuple", out, previous,
                                                   [this, out] { doGetDuration(out); });
                         }};
  const Row get_position{kActionGetPlayPosition, PLAYER_QUERYING,
                         [this](const std::string&, int64_t, int64_t* out, int64_t,
                                MediaStreamInfo*, MEDIA_PLAYER_STATE previous) {
                           return restoringHandler("get_play_pos_action_tuple", out, previous,
                                                   [this, out] { doGetPlayPosition(out); });
                         }};
  const Row get_count{kActionGetStreamCount, PLAYER_QUERYING,
                      [this](const std::string&, int64_t, int64_t* out, int64_t, MediaStreamInfo*,
                             MEDIA_PLAYER_STATE previous) {
                        return restoringHandler("get_stream_cnt_action_tuple", out, previous,
                                                [this, out] { doGetStreamCount(out); });
                      }};
  const Row get_info{
      kActionGetStreamInfo, PLAYER_QUERYING,
      [this](const std::string&, int64_t, int64_t*, int64_t index, MediaStreamInfo* info,
             MEDIA_PLAYER_STATE previous) {
        if (info == nullptr) {
          commons::log(commons::kLogError, "%s: info nullptr in get_stream_info_action_tuple",
                       kTag);
          return errorResult(kErrFailed);
        }
        int64_t unused = 0;
        return restoringHandler("get_stream_info_action_tuple", &unused, previous, [=] {
          int64_t count = 0;
          doGetStreamCount(&count);
          if (count == 0) {
            commons::log(commons::kLogWarning,
                         "%s: zero stream count in get_stream_info_action_tuple", kTag);
          } else if (index < 0) {
            commons::log(commons::kLogWarning, "%s: negative index in get_stream_info_action_tuple",
                         kTag);
          } else if (index < count) {
            doGetStreamInfo(index, info);
          } else {
            commons::log(commons::kLogWarning,
                         "%s: index >= stream count in get_stream_info_action_tuple", kTag);
          }
        });
      }};

  // The four queries of a state that has media.
  auto add_queries = [&](MEDIA_PLAYER_STATE state) {
    state_table_.emplace(state, get_duration);
    state_table_.emplace(state, get_position);
    state_table_.emplace(state, get_count);
    state_table_.emplace(state, get_info);
  };
  state_table_.max_load_factor(1.0F);
  state_table_.emplace(PLAYER_IDLE, open);
  state_table_.emplace(PLAYER_IDLE, idle_stop);
  state_table_.emplace(PLAYER_OPENED, open);
  state_table_.emplace(PLAYER_OPENED, play);
  state_table_.emplace(PLAYER_OPENED, stop);
  state_table_.emplace(PLAYER_OPENED, seek);
  add_queries(PLAYER_OPENED);
  state_table_.emplace(PLAYER_PLAYING, pause);
  state_table_.emplace(PLAYER_PLAYING, stop);
  state_table_.emplace(PLAYER_PLAYING, seek);
  add_queries(PLAYER_PLAYING);
  state_table_.emplace(PLAYER_PAUSED, play);
  state_table_.emplace(PLAYER_PAUSED, stop);
  state_table_.emplace(PLAYER_PAUSED, resume);
  state_table_.emplace(PLAYER_PAUSED, seek);
  add_queries(PLAYER_PAUSED);
  state_table_.emplace(PLAYER_STOPPED, open);
  state_table_.emplace(PLAYER_STOPPED, stop);
  state_table_.emplace(PLAYER_STOPPED, seek);
  add_queries(PLAYER_STOPPED);
  state_table_.emplace(PLAYER_FAILED, open);
  state_table_.emplace(PLAYER_FAILED, stop);
}

MediaPlayerSourceImpl::Transition MediaPlayerSourceImpl::findStateTransition(
    MediaPlayerSourceAction action) {
  commons::MutexLock lock(&state_mutex_);
  const int32_t current = state_.load();
  auto range = state_table_.equal_range(current);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second.action != action) continue;
    Transition transition;
    const bool restores = action == kActionSeek || action == kActionGetDuration ||
                          action == kActionGetPlayPosition || action == kActionGetStreamCount ||
                          action == kActionGetStreamInfo;
    transition.previous =
        restores ? static_cast<MEDIA_PLAYER_STATE>(current) : media::base::PLAYER_NONE;
    transition.handler = it->second.handler;
    state_.store(it->second.next);
    return transition;
  }
  commons::log(commons::kLogWarning,
               "%s: Failed to change media player source state from %d for action %d", kTag,
               current, static_cast<int>(action));
  return Transition();
}

int MediaPlayerSourceImpl::runAction(MediaPlayerSourceAction action, const std::string& url,
                                     int64_t pos, int64_t* out, int64_t index,
                                     MediaStreamInfo* info) {
  Transition transition = findStateTransition(action);
  if (transition.previous == media::base::PLAYER_REFUSED) return errorResult(kErrFailed);
  return transition.handler(url, pos, out, index, info, transition.previous);
}

int MediaPlayerSourceImpl::runTask(const std::function<int()>& task) {
  int result = 0;
  int code = runOnWorker(worker_, [&] { result = task(); });
  return code != 0 ? code : result;
}

int MediaPlayerSourceImpl::restoringHandler(const char* row, int64_t* out,
                                            MEDIA_PLAYER_STATE previous,
                                            const std::function<void()>& query) {
  return runTask([&] {
    if (out == nullptr) {
      commons::log(commons::kLogError, "%s: get_val nullptr in %s", kTag, row);
      return errorResult(kErrFailed);
    }
    query();
    if (previous == media::base::PLAYER_NONE) {
      commons::log(commons::kLogError, "%s: prev_state NONE in %s", kTag, row);
      return errorResult(kErrFailed);
    }
    updateState(previous);
    return 0;
  });
}

int MediaPlayerSourceImpl::openHandler(const std::string& url, int64_t pos) {
  auto attempt = std::make_shared<OpenAttempt>();
  {
    commons::MutexLock lock(&attempt->mutex);
    attempt->source = this;
  }
  // The task holds a reference so that the source outlives it.
  qovix_refptr<MediaPlayerSourceImpl> self(this);
  int posted =
      worker_ ? worker_->asyncCall(QOVIX_FROM_HERE,
                                   [self, url, pos, attempt] { self->runOpen(url, pos, attempt); })
              : commons::kWorkerNotValid;
  if (posted != 0) {
    // Nothing will ever finish this open: it failed, and the caller hears
    // why instead of a source stuck opening.
    commons::log(commons::kLogError, "%s: failed to post open task: %d", kTag, posted);
    updateState(media::base::PLAYER_FAILED);
    return posted;
  }
  return 0;
}

void MediaPlayerSourceImpl::runOpen(const std::string& url, int64_t pos,
                                    const std::shared_ptr<OpenAttempt>& attempt) {
  pending_open_ = attempt;
  notifyStateChanged(media::base::PLAYER_OPENING, media::base::PLAYER_ERROR_NONE);
  std::shared_ptr<commons::BaseWorker> callback_worker = commons::processCallbackWorker();
  if (callback_worker && open_timeout_ms_ > 0) {
    std::weak_ptr<commons::BaseWorker> weak_worker = callback_worker;
    std::weak_ptr<OpenAttempt> weak_attempt = attempt;
    auto observers = source_observers_;
    const int timeout_ms = open_timeout_ms_;
    // The worker stays blocked in doOpen(), so the time-out is kept by the
    // callback worker, which touches only the state and the observers.
    callback_worker->asyncCall(
        QOVIX_FROM_HERE, [attempt, weak_worker, weak_attempt, observers, timeout_ms] {
          std::shared_ptr<commons::BaseWorker> worker = weak_worker.lock();
          if (!worker) return;
          attempt->timer = worker->createTimer(
              [weak_attempt, observers] {
                std::shared_ptr<OpenAttempt> expired = weak_attempt.lock();
                if (!expired) return;
                {
                  commons::MutexLock lock(&expired->mutex);
                  if (expired->settled || expired->source == nullptr) return;
                  expired->settled = true;
                  commons::log(commons::kLogError, "%s: open did not finish in time", kTag);
                  expired->source->updateState(media::base::PLAYER_FAILED);
                }
                observers->notify([](IMediaPlayerSourceObserver* o) {
                  o->onPlayerSourceStateChanged(media::base::PLAYER_FAILED,
                                                media::base::PLAYER_ERROR_INTERNAL);
                });
                expired->timer.reset();
              },
              timeout_ms, false);
          if (attempt->timer) attempt->timer->start(static_cast<uint64_t>(timeout_ms));
        });
  }
  const uint64_t t0 = commons::nowMs();
  const bool opened = doOpen(url.c_str(), pos);
  const uint64_t t1 = commons::nowMs();
  if (attempt->settle()) {
    updateStateAndNotify(opened ? media::base::PLAYER_OPENED : media::base::PLAYER_FAILED,
                         media::base::PLAYER_ERROR_NONE);
  } else {
    commons::log(commons::kLogWarning, "%s: ignoring an open that finished after its time-out",
                 kTag);
  }
  if (pending_open_ == attempt) pending_open_ = nullptr;
  if (callback_worker) {
    callback_worker->asyncCall(QOVIX_FROM_HERE, [attempt] { attempt->timer.reset(); });
  }
  commons::log(commons::kLogWarning, "%s: doOpen() elapsed: %lldms", kTag,
               static_cast<long long>(t1 - t0));
}

int MediaPlayerSourceImpl::setView(void* /*view*/) { return errorResult(kErrNotSupported); }

int MediaPlayerSourceImpl::open(const char* url, int64_t start_pos) {
  QOVIX_API_TRACE(this, "url: %s, start_pos: %lld", textOrNull(url),
                  static_cast<long long>(start_pos));
  if (emptyText(url)) {
    commons::log(commons::kLogError, "%s: invalid URL in open()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  if (start_pos < 0) {
    commons::log(commons::kLogError, "%s: negative start pos in open()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  return runAction(kActionOpen, url, start_pos, nullptr, 0, nullptr);
}

int MediaPlayerSourceImpl::play() {
  QOVIX_API_TRACE(this, nullptr);
  return runAction(kActionPlay, std::string(), 0, nullptr, 0, nullptr);
}

int MediaPlayerSourceImpl::pause() {
  QOVIX_API_TRACE(this, nullptr);
  return runAction(kActionPause, std::string(), 0, nullptr, 0, nullptr);
}

int MediaPlayerSourceImpl::stop() {
  QOVIX_API_TRACE(this, nullptr);
  return runAction(kActionStop, std::string(), 0, nullptr, 0, nullptr);
}

int MediaPlayerSourceImpl::resume() {
  QOVIX_API_TRACE(this, nullptr);
  return runAction(kActionResume, std::string(), 0, nullptr, 0, nullptr);
}

int MediaPlayerSourceImpl::seek(int64_t new_pos_ms) {
  QOVIX_API_TRACE(this, "new_pos_ms: %lld", static_cast<long long>(new_pos_ms));
  if (new_pos_ms < 0) {
    commons::log(commons::kLogError, "%s: negative new pos in seek(): %lld", kTag,
                 static_cast<long long>(new_pos_ms));
    return errorResult(kErrInvalidArgument);
  }
  return runAction(kActionSeek, std::string(), new_pos_ms, nullptr, 0, nullptr);
}

int MediaPlayerSourceImpl::getDuration(int64_t& duration) {
  QOVIX_API_TRACE(this, nullptr);
  return runAction(kActionGetDuration, std::string(), 0, &duration, 0, nullptr);
}

int MediaPlayerSourceImpl::getPlayPosition(int64_t& pos) {
  QOVIX_API_TRACE(this, nullptr);
  return runAction(kActionGetPlayPosition, std::string(), 0, &pos, 0, nullptr);
}

int MediaPlayerSourceImpl::getStreamCount(int64_t& count) {
  QOVIX_API_TRACE(this, nullptr);
  return runAction(kActionGetStreamCount, std::string(), 0, &count, 0, nullptr);
}

int MediaPlayerSourceImpl::getStreamInfo(int64_t index, MediaStreamInfo* info) {
  QOVIX_API_TRACE(this, "index: %lld, info: %p", static_cast<long long>(index),
                  static_cast<void*>(info));
  if (index < 0) {
    commons::log(commons::kLogError, "%s: negative index in getStreamInfo()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  if (info == nullptr) {
    commons::log(commons::kLogError, "%s: nullptr stream info in getStreamInfo()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  return runAction(kActionGetStreamInfo, std::string(), 0, nullptr, index, info);
}

int MediaPlayerSourceImpl::setLoopCount(int64_t loop_count) {
  QOVIX_API_TRACE(this, "loop_count: %lld", static_cast<long long>(loop_count));
  if (loop_count < -1) {
    commons::log(commons::kLogError, "%s: loop count < -1: %lld", kTag,
                 static_cast<long long>(loop_count));
    return errorResult(kErrInvalidArgument);
  }
  return runTask([this, loop_count] { return doSetLoopCount(loop_count); });
}

int MediaPlayerSourceImpl::doSetLoopCount(int64_t loop_count) {
  QOVIX_API_TRACE(this, "loop_count: %lld", static_cast<long long>(loop_count));
  return runTask([this, loop_count] {
    loop_count_ = loop_count;
    return 0;
  });
}

int MediaPlayerSourceImpl::changePlaybackSpeed(media::base::MEDIA_PLAYER_PLAYBACK_SPEED speed) {
  QOVIX_API_TRACE(this, "speed: %d", static_cast<int>(speed));
  return runTask([this, speed] { return doChangePlaybackSpeed(speed); });
}

int MediaPlayerSourceImpl::selectAudioTrack(int64_t index) {
  QOVIX_API_TRACE(this, "index: %lld", static_cast<long long>(index));
  if (index < 0) {
    commons::log(commons::kLogError, "%s: negative index in selectAudioTrack()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  return runTask([this, index] { return doSelectAudioTrack(index); });
}

int MediaPlayerSourceImpl::setPlayerOption(const char* key, int64_t value) {
  QOVIX_API_TRACE(this, "key: %s, value: %lld", textOrNull(key), static_cast<long long>(value));
  if (emptyText(key)) {
    commons::log(commons::kLogError, "%s: invalid key in setPlayerOption()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  return runTask([this, key, value] { return doSetPlayerOption(key, value); });
}

int MediaPlayerSourceImpl::takeScreenshot(const char* file_name) {
  QOVIX_API_TRACE(this, "file_name: %s", textOrNull(file_name));
  if (emptyText(file_name)) {
    commons::log(commons::kLogError, "%s: invalid file name in takeScreenshot()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  return runTask([this, file_name] { return doTakeScreenshot(file_name); });
}

int MediaPlayerSourceImpl::selectInternalSubtitle(int64_t index) {
  QOVIX_API_TRACE(this, "index: %lld", static_cast<long long>(index));
  if (index < 0) {
    commons::log(commons::kLogError, "%s: negative index in selectInternalSubtitle()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  return runTask([this, index] { return doSelectInternalSubtitle(index); });
}

int MediaPlayerSourceImpl::setExternalSubtitle(const char* url) {
  QOVIX_API_TRACE(this, "url: %s", textOrNull(url));
  if (emptyText(url)) {
    commons::log(commons::kLogError, "%s: invalid URL in setExternalSubtitle()", kTag);
    return errorResult(kErrInvalidArgument);
  }
  return runTask([this, url] { return doSetExternalSubtitle(url); });
}

int MediaPlayerSourceImpl::doChangePlaybackSpeed(media::base::MEDIA_PLAYER_PLAYBACK_SPEED) {
  return errorResult(kErrNotSupported);
}
int MediaPlayerSourceImpl::doSelectAudioTrack(int64_t) { return errorResult(kErrNotSupported); }
int MediaPlayerSourceImpl::doSetPlayerOption(const char*, int64_t) {
  return errorResult(kErrNotSupported);
}
int MediaPlayerSourceImpl::doTakeScreenshot(const char*) { return errorResult(kErrNotSupported); }
int MediaPlayerSourceImpl::doSelectInternalSubtitle(int64_t) {
  return errorResult(kErrNotSupported);
}
int MediaPlayerSourceImpl::doSetExternalSubtitle(const char*) {
  return errorResult(kErrNotSupported);
}

MEDIA_PLAYER_STATE MediaPlayerSourceImpl::getState() {
  return static_cast<MEDIA_PLAYER_STATE>(state_.load());
}

int MediaPlayerSourceImpl::registerPlayerSourceObserver(IMediaPlayerSourceObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  return runTask([this, observer] {
    if (observer != nullptr) source_observers_->addObserver(observer);
    return 0;
  });
}

int MediaPlayerSourceImpl::unregisterPlayerSourceObserver(IMediaPlayerSourceObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  return runTask([this, observer] {
    source_observers_->removeObserver(observer);
    return 0;
  });
}

int MediaPlayerSourceImpl::registerAudioFrameObserver(IAudioFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  return runTask([this, observer] {
    if (observer != nullptr) audio_frame_observers_->add(observer);
    return 0;
  });
}

int MediaPlayerSourceImpl::unregisterAudioFrameObserver(IAudioFrameObserver* observer) {
  QOVIX_API_TRACE(this, "observer: %p", static_cast<void*>(observer));
  return runTask([this, observer] {
    audio_frame_observers_->remove(observer);
    return 0;
  });
}

void MediaPlayerSourceImpl::notifyAudioFrame(const int16_t* samples, int samples_per_channel,
                                             int channels, int sample_rate,
                                             int64_t render_time_ms) {
  if (samples == nullptr || samples_per_channel <= 0 || channels <= 0) return;
  const size_t count = static_cast<size_t>(samples_per_channel) * static_cast<size_t>(channels);
  audio_frame_observers_->notify([&](IAudioFrameObserver* observer) {
    // An observer may write into what it is handed.
    observed_audio_.assign(samples, samples + count);
    IAudioFrameObserver::AudioFrame frame;
    frame.samplesPerChannel = samples_per_channel;
    frame.bytesPerSample = static_cast<int32_t>(sizeof(int16_t));
    frame.channels = channels;
    frame.samplesPerSec = sample_rate;
    frame.buffer = observed_audio_.data();
    frame.renderTimeMs = render_time_ms;
    observer->onPlaybackAudioFrame(frame);
  });
}

qovix_refptr<IAudioPcmDataSender> MediaPlayerSourceImpl::getAudioPcmDataSender() {
  QOVIX_API_TRACE(this, nullptr);
  qovix_refptr<IAudioPcmDataSender> sender;
  runOnWorker(worker_, [&] { sender = pcm_sender_; });
  return sender;
}

qovix_refptr<IVideoFrameSender> MediaPlayerSourceImpl::getVideoFrameSender() {
  QOVIX_API_TRACE(this, nullptr);
  qovix_refptr<IVideoFrameSender> sender;
  runOnWorker(worker_, [&] { sender = video_frame_sender_; });
  return sender;
}

void MediaPlayerSourceImpl::updateState(MEDIA_PLAYER_STATE state) {
  QOVIX_API_TRACE(this, "next_state: %d", static_cast<int>(state));
  commons::MutexLock lock(&state_mutex_);
  state_.store(state);
}

void MediaPlayerSourceImpl::updateStateAndNotify(MEDIA_PLAYER_STATE state,
                                                 MEDIA_PLAYER_ERROR error) {
  QOVIX_API_TRACE(this, "new_state: %d", static_cast<int>(state));
  if (state != media::base::PLAYER_COMPLETED) updateState(state);
  notifyStateChanged(state, error);
}

void MediaPlayerSourceImpl::notifyStateChanged(MEDIA_PLAYER_STATE state, MEDIA_PLAYER_ERROR error) {
  if (state == media::base::PLAYER_FAILED && error == media::base::PLAYER_ERROR_NONE) {
    error = media::base::PLAYER_ERROR_INTERNAL;
  }
  std::shared_ptr<commons::ObserverManager<IMediaPlayerSourceObserver>> observers =
      source_observers_;
  runTask([&] {
    int posted =
        observers->asyncNotify(QOVIX_FROM_HERE, [state, error](IMediaPlayerSourceObserver* o) {
          o->onPlayerSourceStateChanged(state, error);
        });
    if (posted != 0) {
      commons::log(commons::kLogError, "%s: failed to post task to callback worker",
                   "[MODULE_RTC_CB]");
    }
    return 0;
  });
}

void MediaPlayerSourceImpl::notifyPositionChanged(int curr_pos_secs) {
  QOVIX_API_TRACE(this, "curr_pos_secs: %d", curr_pos_secs);
  if (curr_pos_secs < 0) {
    commons::log(commons::kLogError, "%s: negative current pos in notifyPositionChanged()", kTag);
    return;
  }
  runTask([this, curr_pos_secs] {
    int posted = source_observers_->asyncNotify(
        QOVIX_FROM_HERE, [curr_pos_secs](IMediaPlayerSourceObserver* o) {
          o->onPositionChanged(static_cast<int64_t>(curr_pos_secs));
        });
    if (posted != 0) {
      commons::log(commons::kLogError, "%s: failed to post task to callback worker",
                   "[MODULE_RTC_CB]");
    }
    return 0;
  });
}

void MediaPlayerSourceImpl::notifyCompleted() {
  QOVIX_API_TRACE(this, nullptr);
  runTask([this] {
    int posted = source_observers_->asyncNotify(
        QOVIX_FROM_HERE, [](IMediaPlayerSourceObserver* o) { o->onCompleted(); });
    if (posted != 0) {
      commons::log(commons::kLogError, "%s: failed to post task to callback worker",
                   "[MODULE_RTC_CB]");
    }
    return 0;
  });
}

bool MediaPlayerSourceImpl::checkStreamFormat() {
  int64_t count = 0;
  doGetStreamCount(&count);
  return checkStreamFormatOf(
      count, [this](int64_t index, MediaStreamInfo* info) { doGetStreamInfo(index, info); });
}

bool MediaPlayerSourceImpl::checkStreamFormatOf(int64_t count, const StreamInfoReader& read) {
  if (count == 0) {
    commons::log(commons::kLogWarning, "%s: zero stream count in checkStreamFormat()", kTag);
    return false;
  }
  for (int64_t index = 0; index < count; ++index) {
    MediaStreamInfo info;
    std::memset(&info, 0, sizeof(info));
    read(index, &info);
    if (info.mediaStreamType != media::base::kMediaStreamTypeAudio) {
      commons::log(commons::kLogWarning,
                   "%s: non-audio stream type in checkStreamFormat(): %d, skip", kTag,
                   info.mediaStreamType);
      continue;
    }
    // Widened first: outside values must not overflow. A negative value
    // becomes a huge size the checker refuses.
    const int64_t channels = info.audioChannels;
    const int64_t bytes_per_sample = static_cast<int64_t>(info.audioBitsPerSample / 8) * channels;
    const int64_t samples_per_10ms = info.audioSampleRate / 100;
    const int code = audio_format_checker(static_cast<size_t>(samples_per_10ms),
                                          static_cast<size_t>(bytes_per_sample),
                                          static_cast<size_t>(channels), info.audioSampleRate);
    if (code == kPcmFormatOk) return true;
    commons::log(commons::kLogWarning,
                 "%s: failed in audio_format_checker() in checkStreamFormat(): err_code: %d, "
                 "samples_per_sec: %d, samples_per_10ms: %d, channels: %d, bytes_per_sample: %d",
                 kTag, code, info.audioSampleRate, static_cast<int>(samples_per_10ms),
                 info.audioChannels, static_cast<int>(bytes_per_sample));
  }
  return false;
}

}  // namespace rtc
}  // namespace qovix
