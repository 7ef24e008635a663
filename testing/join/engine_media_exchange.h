#ifndef TESTING_JOIN_ENGINE_MEDIA_EXCHANGE_H_
#define TESTING_JOIN_ENGINE_MEDIA_EXCHANGE_H_

// Two engines of one process, each made by createQovixRtcEngine() and driven
// through its own operations and media interface, join one channel through
// the running stand-ins and exchange media both ways: each pushes a tone as
// external PCM (or sends its microphone) and a moving pattern (ffmpeg's
// testsrc2, 640x360 I420 at 15 fps; the second side's mirrored) as external
// frames, renders the other's through its video frame observer and hears
// the other through its audio frame observer's frames before mixing.
// Rendered frames are paired in order with the sources they match best and
// scored by PSNR; heard audio is scored by the other's tone against the
// rest. Only the link's rate is stated to each call from outside: the relay
// stand-in gives no bandwidth feedback.
//
//   EngineMediaExchange exchange;
//   ASSERT_EQ(exchange.start(folder), "");   // stand-ins and provider set
//   exchange.run(nullptr);
//   EngineReceipt r = exchange.receipt(0);   // what 1001 got from 1002
//
// The process's context provider must name a folder before start(); the
// engines are released by stop() or the destructor. Pushes run on the
// caller's thread on the patterns' own clock; frames and events arrive on
// the engines' workers; waits are on conditions.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qovix {
namespace rtc {
class RtcConnectionImpl;
class RtcEngine;
}  // namespace rtc
namespace testing {

constexpr uint32_t kEngineUidA = 1001;
constexpr uint32_t kEngineUidB = 1002;
// The tones the two sides send.
constexpr double kEngineToneHzA = 1000.0;
constexpr double kEngineToneHzB = 440.0;
// The format in which each side hears the other (its audio frame
// observer's frames before mixing).
constexpr int kHeardRate = 16000;

// What one engine received of the other's media.
struct EngineReceipt {
  uint32_t uid = 0;
  uint32_t fromUid = 0;
  // Frames of the other rendered, those paired with a source, and the
  // sources pushed from the first paired one to the last; `late` counts
  // those in that span the pusher let go, having come to them only when
  // the next was due.
  size_t rendered = 0;
  size_t paired = 0;
  size_t expected = 0;
  size_t late = 0;
  // Frames of any other user, and frames not at 640x360.
  size_t strangers = 0;
  size_t wrongSize = 0;
  // Frames of the other whose render time the synchroniser set: a wall-clock
  // time within two seconds of their arrival.
  size_t syncedRenderTimes = 0;
  double averagePsnr = 0;
  double worstPsnr = 99;
  // The pattern frame the first paired frame showed; -1 for none.
  int firstPairedSource = -1;
  int pushAudioFailures = 0;
  int pushVideoFailures = 0;
  // The events: the other's audio being decoded (remote audio state 2) and
  // its first decoded frame at 640x360.
  bool audioDecoding = false;
  bool firstDecodedRight = false;
  // Milliseconds from this side's joinChannel call to the other's audio
  // being decoded and to its first frame rendered at 640x360, as the
  // application hears the events; -1 when one did not come.
  double joinToAudioDecodingMs = -1;
  double joinToFirstRenderedMs = -1;
  // What the audio frame observer got of the other before mixing (mono at
  // kHeardRate): samples, frames of any other user or format, and of what
  // was heard before the pushes ended (past its first half second) the
  // median of 100 ms windows' RMS level (dBFS) and of their figure of the
  // other's tone against the rest (dB).
  size_t heardSamples = 0;
  size_t heardStrangers = 0;
  double heardLevelDb = -99;
  double toneSnrDb = -99;
  // The same span against the other's tone as sent, each 30 ms segment
  // delay-aligned (testing/audio's segmental SNR), in dB; its segments.
  double heardSnrDb = -99;
  size_t heardSnrSegments = 0;
  // The observer's frames of what this side records and of what it plays
  // (10 ms of mono at kHeardRate each), and frames of those two in any
  // other format.
  size_t recordedFrames = 0;
  size_t playedFrames = 0;
  size_t tapStrangers = 0;
  // The observer's frames of the other before mixing by the second of their
  // arrival, counted from the first: 100 a second while the stream plays.
  std::vector<size_t> heardFramesPerSecond;
  // The media events as lines ("decoded <uid> <w>x<h>", "audio <uid>
  // <state>"), for a failure message.
  std::vector<std::string> events;
};

// What one side got in one second of a run.
struct EngineSecond {
  // The other's video frames rendered, and the size of the last one.
  size_t framesRendered = 0;
  int width = 0;
  int height = 0;
  // The other's audio frames heard before mixing (10 ms each), and their
  // RMS level in dBFS (-99 for none or silence).
  size_t audioFrames = 0;
  double audioLevelDb = -99;
};

class EngineMediaExchange {
 public:
  EngineMediaExchange();
  ~EngineMediaExchange();
  EngineMediaExchange(const EngineMediaExchange&) = delete;
  EngineMediaExchange& operator=(const EngineMediaExchange&) = delete;

  // Before start(): side `index` sends what its engine's microphone
  // records instead of pushing its tone.
  void useMicrophone(int index);
  // Before start(): for long runs, rendered frames are counted and timed
  // (the last kRenderTimes of each side) and heard audio is counted and
  // measured per second, but neither is kept, so that what the exchange
  // holds stays the same however long the call; receipt() then pairs
  // nothing.
  void recordLean();
  // Before start(): side `index` is made and set up by start() but joins
  // only at second `at_second` of runFor(), once the other's media runs;
  // until then it pushes nothing.
  void joinLate(int index, int at_second);
  // Before start(): the audio scenario both engines are initialised with
  // (0 unless set).
  void setAudioScenario(int scenario) { audio_scenario_ = scenario; }
  // Before start(): side `index` sets these audio options (JSON) before it
  // joins.
  void useAudioOptions(int index, const std::string& json);
  // Before start(): side `index` sends with this audio profile.
  void useAudioProfile(int index, int profile);
  // Before start(): the first side pushes its tone and pattern from its
  // join on, so that the second joins a call in progress; the second's
  // receipt then has the delays a user joining a call waits for. With
  // `first_sending`, the second starts only once that answers "" (an error
  // text fails start()): e.g. once the relay has the first side's key frame,
  // for a case whose joiner must meet a stream already under way.
  void joinSecondIntoCall(std::function<std::string()> first_sending = nullptr) {
    second_joins_call_ = true;
    first_sending_ = std::move(first_sending);
  }
  // Before start(): side 1 is an engine of another process with `uid`,
  // which pushes side 1's pattern itself (start() leaves it in
  // peerPatternFile()) and joins once start() returned; only side 0's
  // engine runs here. waitForPeer() then waits until side 0 sees it.
  void useRemotePeer(uint32_t uid);
  // Before start(): both sides join with the user accounts
  // userAccount(uid) (the access point must give them their uids) instead
  // of their uids; start() then waits for the joins only, since a side
  // sees the other once the other's account reached it.
  void useUserAccounts() { user_accounts_ = true; }
  static std::string userAccount(uint32_t uid) { return "user-" + std::to_string(uid); }
  // Before start(): the calls estimate the link's rate themselves from what
  // comes back through the relay, instead of being told kVideoLinkBps once a
  // second: for links whose rate is the point of the test.
  void leaveRatesToTheCalls() { state_link_rate_ = false; }
  // Before start(): JSON parameters each engine of this process is given
  // right after its initialisation.
  void useParameters(const std::string& json) { parameters_ = json; }
  // Before start(): every frame pushed carries its push number in its top
  // kStampRows rows (a bar code with a check), read back from each frame
  // rendered; each side keeps when it pushed each number, when each frame
  // of the other rendered with its number and its luma PSNR below the bar
  // code, and when each 10 ms of the other was heard with its level. So a
  // test can tell how old each picture is, which frames came and when the
  // sound came back, without keeping frames (the pattern may loop).
  void stampFrames() { stamped_ = true; }
  static constexpr int kStampRows = 16;
  struct StampedRender {
    int64_t atMs = 0;  // steady clock
    // The push number the frame showed; -1 when its bar code did not read.
    int stamp = -1;
    double psnr = 0;
    // The frame's size and the bits its bar code read as; for a frame
    // whose code did not read, its luma plane too, to show what came.
    int width = 0;
    int height = 0;
    uint32_t code = 0;
    std::vector<uint8_t> unreadLuma;
  };
  struct HeardLevel {
    int64_t atMs = 0;  // steady clock
    double levelDb = -99;
  };
  // Before start(): each side keeps when each 10 ms of the other was heard,
  // with its level (heardLevels()), as stampFrames() does, without stamping
  // pictures: for an audio test's record of where its audio went.
  void timeHeard() { timed_heard_ = true; }
  // Under stampFrames(): side `index`'s renders of the other, oldest first;
  // when side `index` pushed number `stamp` (0: not pushed); its heard
  // audio, 10 ms a record.
  std::vector<StampedRender> stampedRenders(int index) const;
  int64_t pushedAtMs(int index, int stamp) const;
  std::vector<HeardLevel> heardLevels(int index) const;
  // When side `index` first heard event line `line` (EngineEventRecorder's
  // lines and the media lines), steady ms; 0 before.
  int64_t eventAtMs(int index, const std::string& line) const;
  // Before start(): only side `index` has an engine in this process; the
  // other side's runs in another process (the same exchange there, with
  // the other index), joining the same stand-ins. start() then waits for
  // this side's join and for the other to be seen; the other side's
  // seconds in runFor() are empty.
  void runOnlySide(int index) { only_side_ = index == 0 || index == 1 ? index : -1; }
  const std::string& peerPatternFile() const { return peer_pattern_file_; }
  bool waitForPeer(std::chrono::milliseconds limit);
  // What the remote peer rendered of side 0's pattern: the 640x360 I420
  // frames one after the other in `rendered_file` (raw, or a Y4M file as
  // writeY4m() writes), paired as receipt() pairs (no events, audio or push
  // counts).
  EngineReceipt remoteReceipt(const std::string& rendered_file);
  // Before start(): this process is the remote peer of another process's
  // exchange that called useRemotePeer(kEngineUidB): only side 1's engine
  // runs here, pushing the pattern of `pattern_file` (that exchange's
  // peerPatternFile()) and its tone; side 0 is the other process's engine.
  // start() returns once side 1 joined and sees side 0. receipt(1) then has
  // no pairing (that exchange pairs what writeY4m(1, ...) wrote with
  // remoteReceipt()).
  // The same as runOnlySide(1), with side 1's pattern read from the file.
  void actAsRemotePeer(const std::string& pattern_file) {
    only_side_ = 1;
    peer_of_pattern_ = pattern_file;
  }
  // Makes both patterns (`frames` each, in `folder`), starts both engines
  // as broadcasters with external audio and video (no video when `frames`
  // is 0), joins them and waits until each sees the other: "" or what
  // failed.
  std::string start(const std::string& folder, int frames);
  // Pushes the tones of the sides without a microphone on their clock
  // until each side heard `heard` of the other's audio, at most `limit`:
  // true when both did. Calls in a row keep one clock: the time between
  // them is made up at the next call's start, up to 100 ms (a longer pause
  // starts the clock again).
  bool runAudio(std::chrono::milliseconds heard, std::chrono::milliseconds limit);
  // Pushes every frame of both patterns and about `tone_seconds` of both
  // tones on their clocks, then waits (at most `settle`) until each side
  // rendered as many frames as were sent. `each_second` (if set) gets what
  // each side got in the second that ended.
  void run(const std::function<void(int second, const EngineSecond& a, const EngineSecond& b)>&
               each_second,
           int tone_seconds = 8, std::chrono::milliseconds settle = std::chrono::seconds(5));
  // Pushes both patterns (over and over) and both tones on their clocks
  // for `seconds`, as run() does, without waiting for what is still on its
  // way; a late side joins at its second (see joinLate()).
  void runFor(int seconds,
              const std::function<void(int second, const EngineSecond& a, const EngineSecond& b)>&
                  each_second);
  // When side `index` rendered the other's frames (steady clock, ms), the
  // oldest first: all of them, or under recordLean() the last kRenderTimes.
  static constexpr size_t kRenderTimes = 4096;
  std::vector<int64_t> renderTimesMs(int index) const;
  // When side `index`'s late join was asked for (steady clock, ms); 0
  // before.
  int64_t joinedAtMs(int index) const;
  // Any thread: the pattern frame after the last one side `index` pushed
  // (0 before its first).
  int framesPushed(int index) const;
  // Pushes `duration` of the tones of the sides without a microphone on
  // their clock, scaled by `gain` (0: silence), phase-continuous across
  // calls.
  void pushAudio(std::chrono::milliseconds duration, double gain = 1.0);
  // What side `index` heard of the other so far (mono at kHeardRate).
  std::vector<int16_t> heard(int index) const;
  // What side `index` sent of its microphone after its audio processing,
  // as its audio frame observer's recorded frames (mono at kHeardRate;
  // nothing under recordLean()).
  std::vector<int16_t> recorded(int index) const;
  // What side `index` received; waits at most `limit` for its events.
  EngineReceipt receipt(int index, std::chrono::milliseconds limit = std::chrono::seconds(5));
  // Waits at most `limit` until side `index` has rendered `count` frames of
  // the other side: for a peer in another process, whose frames come on
  // its own clock.
  bool waitForRendered(int index, size_t count, std::chrono::milliseconds limit);
  // Any thread: side `index`'s frame observer holds the next frame it is
  // given for `hold` before taking it, as an application's slow renderer
  // would; the frames behind it wait for the observer meanwhile.
  void stallRenderer(int index, std::chrono::milliseconds hold);
  // Side `index`'s rendered frames of the other at 640x360 as a Y4M file.
  bool writeY4m(int index, const std::string& path);
  // The source of each frame of that file, as receipt(index) (or, for the
  // remote peer's, remoteReceipt()) paired them, as a Y4M file: the two
  // compare frame by frame (ffmpeg's psnr filter).
  bool writeSourcesY4m(int index, const std::string& path);
  // What side `index` heard of the other before mixing as a WAV file
  // (mono, kHeardRate).
  bool writeHeardWav(int index, const std::string& path);
  // Side `index`'s engine and its main connection once start() succeeded
  // (null before).
  rtc::RtcEngine* engine(int index) const;
  rtc::RtcConnectionImpl* connection(int index) const;
  // Side `index` leaves the channel; true when its leave event came, with
  // the call's unmute timings (ms from the last unmute of all remote video
  // to its first packet, first clean packet, first decoded and first
  // rendered frame) in `unmute`.
  bool leave(int index, int32_t unmute[4]);
  // Leaves and releases both engines.
  void stop();
  // Before start(): `step` runs on side `index`'s engine right before it
  // joins; its answer ("" or what failed) ends start() when not empty.
  void beforeJoin(int index, std::function<std::string(rtc::RtcEngine* engine)> step);

  struct Side;

 private:
  // Pushes `frames` frames (the pattern looped) and `blocks` 10 ms blocks
  // of tone on one clock.
  void push(int frames, int blocks,
            const std::function<void(int second, const EngineSecond& a, const EngineSecond& b)>&
                each_second);

  class CallPusher;
  // The first side joined and its pushes started: "" or what failed.
  std::string firstInCall(CallPusher* pusher);

  bool second_joins_call_ = false;
  std::function<std::string()> first_sending_;
  bool user_accounts_ = false;
  bool state_link_rate_ = true;
  std::unique_ptr<Side> sides_[2];
  int audio_scenario_ = 0;
  bool microphone_[2] = {false, false};
  std::function<std::string(rtc::RtcEngine*)> before_join_[2];
  bool lean_ = false;
  int late_side_ = -1;
  int late_second_ = 0;
  std::string audio_options_[2];
  int audio_profile_[2] = {-1, -1};
  uint32_t remote_uid_ = 0;
  int only_side_ = -1;
  std::string peer_pattern_file_;
  std::string peer_of_pattern_;
  std::string parameters_;
  bool stamped_ = false;
  bool timed_heard_ = false;
  int frames_ = 0;
  int push_tick_ = 0;
  // When runAudio's next block is due.
  std::chrono::steady_clock::time_point run_due_;
  std::vector<bool> late_;
};

}  // namespace testing
}  // namespace qovix

#endif  // TESTING_JOIN_ENGINE_MEDIA_EXCHANGE_H_
