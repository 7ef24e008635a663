// The media legs of the demo, what each user hears and sees:
//  - two connections of one service join a channel through the loopback
//    stand-ins and send each other a tone (1001: 1 kHz, 1002: 440 Hz) as PCM
//    tracks, pulling what they play out, and a moving pattern (640x360 at
//    15 fps; 1002's mirrored) as custom-frame video tracks, rendering what
//    they receive; then the same two over the universal transport
//    ("rtc.new_kem"), through a media-relay stand-in that speaks only the
//    transport, with a data-stream message;
//  - two engines made by createQovixRtcEngine() join through their own
//    operations: 1001 in this process speaks into the file audio device's
//    microphone (speech espeak-ng makes, through the default audio
//    processing), 1002 in a child process (this program again, with a file
//    device of its own) pushes a 440 Hz tone through pushAudioFrame(); both
//    push patterns through pushVideoFrame(). What 1002 heard of 1001 is
//    measured against what 1001 said (level, the speech envelope's
//    correlation, delay-aligned), and a failure names where the speech was
//    lost (1001's processing or the road after it).
// Each leg prints what each user heard and saw and one summary row; with
// --verbose also each second's figures, ffmpeg's measures and the files it
// leaves (received audio as WAV, received video as Y4M). Exits 1 when a
// leg fails.
// Usage: qovix_media_demo [--verbose] [--summary FILE] [log-folder]
//        qovix_media_demo --engine-peer <arguments>   (the engine of 1002)

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "examples/demo_output.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/main/core/connection_media/connection_media.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk/src/main/engine/rtc_engine_interface.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "testing/audio/speech_match.h"
#include "testing/join/engine_join_support.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/join/stream_messages.h"
#include "testing/join/tone_exchange.h"
#include "testing/join/video_exchange.h"
#include "testing/peer_process/peer_process.h"
#include "testing/video/video_test_support.h"

namespace {

using qovix::demo::detail;
using qovix::demo::say;
using qovix::demo::text;

// What 1001 says into its microphone.
constexpr char kSpeech[] =
    "Hello, this is user one thousand and one, speaking into the microphone. My voice goes "
    "through echo cancellation, noise suppression and gain control, then Opus, the relay and "
    "the jitter buffer of user one thousand and two.";
constexpr int kMicrophoneRate = 48000;
// What the speech must keep on its way: its level within this of what was
// said, and this correlation of its envelope (the median of 2 s windows).
constexpr double kSpeechLevelDb = 3.0;
constexpr double kSpeechCorrelation = 0.8;

void putLe(std::string* out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// 16-bit mono PCM at `rate` as a WAV file; false when it cannot be written.
bool writeWav(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate) {
  const uint32_t data_bytes = static_cast<uint32_t>(samples.size() * sizeof(int16_t));
  std::string header = "RIFF";
  putLe(&header, 36 + data_bytes, 4);
  header += "WAVEfmt ";
  putLe(&header, 16, 4);
  putLe(&header, 1, 2);  // PCM
  putLe(&header, 1, 2);  // mono
  putLe(&header, rate, 4);
  putLe(&header, rate * 2, 4);  // bytes per second
  putLe(&header, 2, 2);         // block align
  putLe(&header, 16, 2);        // bits per sample
  header += "data";
  putLe(&header, data_bytes, 4);
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = fwrite(header.data(), 1, header.size(), file) == header.size();
  ok = ok && fwrite(samples.data(), sizeof(int16_t), samples.size(), file) == samples.size();
  return fclose(file) == 0 && ok;
}

// A mono WAV file's samples at `rate`; empty when it cannot be read or is
// of another kind.
std::vector<int16_t> readMonoWav(const std::string& path, int rate) {
  const std::vector<uint8_t> bytes = qovix::testing::ReadBinaryFile(path);
  webrtc::WavPcm pcm;
  if (!webrtc::parseWavPcm(bytes.data(), bytes.size(), &pcm) || pcm.channels != 1 ||
      pcm.sampleRate != rate) {
    return {};
  }
  return pcm.samples;
}

void printHearing(const qovix::testing::ToneHearing& h) {
  detail("  %u hears level %6.0f (sent %4.0f), %7.1f Hz, %d windows of %4.0f Hz in a row\n", h.uid,
         h.lastLevel, qovix::testing::sentToneLevel(), h.lastCrossingHz, h.toneWindows, h.hearHz);
}

// Runs the tone exchange (at most 30 s, until both sides have heard the
// other's tone for `hold`), printing each second's hearing after `label`.
bool runTones(qovix::testing::ToneExchange& exchange, const char* label,
              std::chrono::seconds hold) {
  int second = 0;
  return exchange.run(
      std::chrono::seconds(30),
      [&second, label](const auto& a, const auto& b) {
        detail("%s %d\n", label, ++second);
        printHearing(a);
        printHearing(b);
      },
      hold);
}

// A tone's RMS level (of 16-bit samples) in dBFS.
double toneDbfs(double level) { return level <= 0 ? -99 : 20.0 * std::log10(level / 32768.0); }

// What a side heard of the other's tone, as a product line.
void sayHearing(const qovix::testing::ToneHearing& h) {
  say("  %u hears %u's %.0f Hz tone at %.1f dBFS (sent %.1f): %s\n", h.uid,
      h.uid == 1001 ? 1002 : 1001, h.hearHz, toneDbfs(h.lastLevel),
      toneDbfs(qovix::testing::sentToneLevel()),
      h.toneWindows >= qovix::testing::kToneWindowsHeard
          ? text("%d windows of 100 ms in a row", h.toneWindows).c_str()
          : "NOT heard");
}

// Video goes well when most frames after the first key frame arrive, at
// their size and quality.
bool videoArrived(const qovix::testing::VideoReceipt& r) {
  return r.rendered > 0 && r.sizesRight && r.paired * 100 >= r.expected * 90 &&
         r.averagePsnr >= 32.0;
}

// The tones and the pattern between two connections of one service.
struct ConnectionLegs {
  bool audio = false;
  bool video = false;
  bool transport = false;
};

// The third milestone's media: the tones and a data-stream message over the
// universal transport. True when both crossed.
bool transportLeg(qovix::testing::JoinService* service, qovix::testing::JoinStandIns* servers) {
  const char* const kLeg = "media over the universal transport";
  qovix::testing::TransportRelayServer& relay = servers->transportRelay();
  qovix::testing::ToneExchange exchange(service->service());
  qovix::testing::StreamMessages heard;
  std::string failed = exchange.prepare({1001, 1000.0}, {1002, 440.0});
  for (int k = 0; k < 2 && failed.empty(); ++k) {
    if (exchange.client(k)->setParameters("{\"rtc.new_kem\":true}") != 0) {
      failed = "rtc.new_kem refused";
    }
  }
  if (failed.empty() && exchange.client(1)->connection()->registerObserver(&heard) != 0) {
    failed = "no observer";
  }
  if (failed.empty()) failed = exchange.joinAndPublish("m3-room");
  if (!failed.empty()) {
    exchange.stop();
    return qovix::demo::leg(kLeg, false, failed);
  }
  say("media over the universal transport: 1001 and 1002 join m3-room through a media-relay "
      "stand-in that speaks only the transport (%zu logins)\n",
      relay.logins().size());
  auto* sender =
      dynamic_cast<qovix::rtc::RtcConnectionImpl*>(exchange.client(0)->connection().get());
  int stream = 0;
  const std::string message = "hello over the universal transport";
  const bool message_ok = sender != nullptr && sender->createDataStream(&stream, true, true) == 0 &&
                          sender->sendStreamMessage(stream, message.data(), message.size()) == 0 &&
                          heard.waitForCount(1);
  say("  1002 %s\n",
      message_ok ? ("got 1001's data-stream message \"" + heard.messages().front() + "\"").c_str()
                 : "did NOT get 1001's data-stream message");
  const bool tones = runTones(exchange, "transport second", std::chrono::seconds(3));
  for (int k = 0; k < 2; ++k) sayHearing(exchange.hearing(k));
  // Each side reports what it receives from the other every 500 ms.
  relay.waitUntil(
      [&relay] { return relay.peerReportsFrom(1001) > 0 && relay.peerReportsFrom(1002) > 0; });
  detail(
      "  audio messages at the transport relay %d, relayed messages %d, peer reports from 1001 "
      "%d, from 1002 %d\n",
      relay.count(qovix::rtc::kKemAudioPacketUri), relay.relayed(), relay.peerReportsFrom(1001),
      relay.peerReportsFrom(1002));
  exchange.client(1)->connection()->unregisterObserver(&heard);
  exchange.stop();
  const bool ok = message_ok && tones;
  return qovix::demo::leg(
      kLeg, ok,
      ok ? text("message and both tones crossed, %d audio messages at the relay",
                relay.count(qovix::rtc::kKemAudioPacketUri))
         : (message_ok ? "a tone did not cross" : "the message did not cross"));
}

ConnectionLegs connectionLegs(const std::string& folder, qovix::testing::JoinStandIns* servers) {
  ConnectionLegs legs;
  qovix::testing::JoinService service(folder, "demo-media-app", true);
  if (service.result() != 0) {
    qovix::demo::leg("audio between two connections", false,
                     text("the service did not start (%d)", service.result()));
    return legs;
  }
  qovix::testing::ToneExchange exchange(service.service());
  qovix::testing::VideoExchange video(service.service());
  std::string failed = exchange.prepare({1001, 1000.0}, {1002, 440.0});
  if (failed.empty()) failed = video.prepare(&exchange, folder, 6 * qovix::testing::kVideoFps);
  if (failed.empty()) failed = exchange.joinAndPublish("m2-room");
  if (failed.empty()) failed = video.publish();
  if (!failed.empty()) {
    video.stop();
    exchange.stop();
    qovix::demo::leg("audio between two connections", false, failed);
    return legs;
  }
  say("media between two connections: 1001 and 1002 join m2-room; 1001 sends a 1 kHz tone, 1002 "
      "a 440 Hz tone (PCM tracks), both a moving 640x360 pattern at 15 fps\n");
  legs.audio = runTones(exchange, "second", std::chrono::seconds(5));
  double levels[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const qovix::testing::ToneHearing h = exchange.hearing(k);
    sayHearing(h);
    levels[k] = h.lastLevel;
    const std::string path = folder + "/received_by_" + std::to_string(h.uid) + ".wav";
    const bool written = writeWav(path, h.pulled, qovix::testing::kToneRate);
    detail("  %u: %zu ms received, %s %s\n", h.uid,
           h.pulled.size() * 1000 / qovix::testing::kToneRate,
           written ? "written to" : "could not write", path.c_str());
  }
  qovix::demo::leg("audio between two connections", legs.audio,
                   text("tones heard at %.1f and %.1f dBFS (sent %.1f)", toneDbfs(levels[0]),
                        toneDbfs(levels[1]), toneDbfs(qovix::testing::sentToneLevel())));
  size_t before[2] = {0, 0};
  video.run([&before](int second, const auto& a, const auto& b) {
    detail("video second %d\n", second);
    for (const qovix::testing::VideoReceipt* r : {&a, &b}) {
      const size_t index = r == &a ? 0 : 1;
      detail("  %u decoded %zu frames of %u at %dx%d (%zu in all)\n", r->uid,
             r->rendered - before[index], r->fromUid, r->width, r->height, r->rendered);
      before[index] = r->rendered;
    }
  });
  legs.video = true;
  double psnr[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    const qovix::testing::VideoReceipt r = video.receipt(k);
    const std::string path = folder + "/video_received_by_" + std::to_string(r.uid) + ".y4m";
    const bool written = video.writeY4m(k, path);
    say("  %u sees %u's pattern: %zu of %zu frames at %dx%d, PSNR %.1f dB (worst %.1f)\n", r.uid,
        r.fromUid, r.paired, r.expected, r.width, r.height, r.averagePsnr, r.worstPsnr);
    detail("  %u: first decoded frame of uid %u at %dx%d; %s %s\n", r.uid, r.firstDecodedUid,
           r.firstDecodedWidth, r.firstDecodedHeight, written ? "written to" : "could not write",
           path.c_str());
    psnr[k] = r.averagePsnr;
    legs.video = legs.video && videoArrived(r);
  }
  qovix::demo::leg("video between two connections", legs.video,
                   text("PSNR %.1f and %.1f dB", psnr[0], psnr[1]));
  video.stop();
  exchange.stop();
  legs.transport = transportLeg(&service, servers);
  return legs;
}

// `text` as one word for the shell.
std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// ffmpeg's astats of `length_s` seconds of `wav` from `from_s` on: the RMS
// and peak levels of the whole, in dBFS; false when ffmpeg could not tell.
bool astats(const std::string& wav, double from_s, double length_s, double* rms, double* peak) {
  char span[64];
  snprintf(span, sizeof span, "-ss %.3f -t %.3f", from_s, length_s);
  const std::string command = std::string("ffmpeg -hide_banner -nostdin -nostats ") + span +
                              " -i " + shellQuoted(wav) + " -af astats -f null - 2>&1";
  std::string output;
  if (qovix::testing::RunCommand(command, &output) != 0) return false;
  // The overall figures come last.
  auto last = [&output](const char* key, double* value) {
    const size_t at = output.rfind(key);
    return at != std::string::npos && sscanf(output.c_str() + at + strlen(key), "%lf", value) == 1;
  };
  return last("RMS level dB:", rms) && last("Peak level dB:", peak);
}

// ffmpeg's psnr filter over two Y4M files of the same frames: the average
// PSNR (dB); false when ffmpeg could not tell.
bool ffmpegPsnr(const std::string& received, const std::string& sources, double* average) {
  const std::string command = "ffmpeg -hide_banner -nostdin -nostats -i " + shellQuoted(received) +
                              " -i " + shellQuoted(sources) + " -lavfi psnr -f null - 2>&1";
  std::string output;
  if (qovix::testing::RunCommand(command, &output) != 0) return false;
  const size_t at = output.rfind("average:");
  return at != std::string::npos && sscanf(output.c_str() + at + 8, "%lf", average) == 1;
}

// What 1001 says: espeak-ng's speech at the microphone's rate, peaking at
// -3 dBFS, in `microphone`, and the same at kHeardRate in `said`: "" or what
// failed.
std::string makeSpeech(const std::string& folder, const std::string& microphone,
                       const std::string& said) {
  const std::string spoken = folder + "/speech_espeak.wav";
  const auto limit = std::chrono::seconds(60);
  qovix::testing::PeerRun run =
      qovix::testing::runPeer({"espeak-ng", "-v", "en", "-s", "160", "-w", spoken, kSpeech}, limit);
  if (run.exit_code != 0) return "espeak-ng failed: " + run.error_output;
  run = qovix::testing::runPeer({"sox", spoken, "-r", std::to_string(kMicrophoneRate), "-b", "16",
                                 "-c", "1", microphone, "gain", "-n", "-3"},
                                limit);
  if (run.exit_code != 0) return "sox failed: " + run.error_output;
  run = qovix::testing::runPeer(
      {"sox", microphone, "-r", std::to_string(qovix::testing::kHeardRate), said}, limit);
  if (run.exit_code != 0) return "sox failed: " + run.error_output;
  return "";
}

// The engine of 1002, in a process of its own with a sound card of its own
// (the file audio device: a silent microphone, its speaker to a file):
// joins, pushes its tone and the pattern the parent made, and leaves what
// it heard of 1001 (WAV) and rendered of it (Y4M) where the parent said.
// Prints each second's figures; 0 when 1001's audio and first frame were
// decoded and both files written.
int runEnginePeer(int argc, char** argv) {
  const std::string folder = qovix::testing::argumentValue(argc, argv, "--folder");
  const std::string pattern = qovix::testing::argumentValue(argc, argv, "--pattern");
  const std::string heard_wav = qovix::testing::argumentValue(argc, argv, "--heard");
  const std::string rendered = qovix::testing::argumentValue(argc, argv, "--rendered");
  const int frames = atoi(qovix::testing::argumentValue(argc, argv, "--frames").c_str());
  if (folder.empty() || pattern.empty() || heard_wav.empty() || rendered.empty() || frames <= 0 ||
      !qovix::testing::installStandInSettings(argc, argv)) {
    printf("bad arguments\n");
    return 2;
  }
  mkdir(folder.c_str(), 0755);
  qovix::testing::ProviderScope provider(folder);
  webrtc::FileAudioDeviceConfig device;
  device.playoutFile = folder + "/speaker.wav";
  qovix::rtc::useFileAudioDevice(&device);
  int result = 1;
  {
    qovix::testing::EngineMediaExchange exchange;
    exchange.actAsRemotePeer(pattern);
    const std::string failed = exchange.start(folder, frames);
    if (!failed.empty()) {
      printf("1002: %s\n", failed.c_str());
    } else {
      exchange.run([](int second, const qovix::testing::EngineSecond&,
                      const qovix::testing::EngineSecond& b) {
        printf(
            "second %d: 1002 heard %zu audio frames of 1001 at %.1f dBFS, decoded %zu video "
            "frames at %dx%d\n",
            second, b.audioFrames, b.audioLevelDb, b.framesRendered, b.width, b.height);
        fflush(stdout);
      });
      const qovix::testing::EngineReceipt r = exchange.receipt(1);
      printf("1002: audio of 1001 %s, first frame %s; observer's frames a second from the first:",
             r.audioDecoding ? "decoded" : "NOT decoded",
             r.firstDecodedRight ? "decoded at 640x360" : "NOT reported");
      for (size_t count : r.heardFramesPerSecond) printf(" %zu", count);
      printf("\n");
      const bool written = exchange.writeHeardWav(1, heard_wav) && exchange.writeY4m(1, rendered);
      if (!written) printf("1002: could not write %s or %s\n", heard_wav.c_str(), rendered.c_str());
      result = r.audioDecoding && r.firstDecodedRight && written && r.pushAudioFailures == 0 &&
                       r.pushVideoFailures == 0
                   ? 0
                   : 1;
    }
  }
  qovix::rtc::useFileAudioDevice(nullptr);
  return result;
}

// The audio processing switches an engine reads back.
std::string processingSwitches(qovix::rtc::RtcEngine* engine) {
  char json[8192] = {};
  if (engine == nullptr || engine->getAudioOptionParams(json, sizeof(json)) != 0) return "unknown";
  const std::string options(json);
  auto on = [&options](const char* key) {
    const size_t at = options.find(std::string("\"") + key + "\"");
    if (at == std::string::npos) return std::string("?");
    const size_t colon = options.find(':', at);
    const size_t value =
        colon == std::string::npos ? colon : options.find_first_not_of(": \t", colon);
    if (value == std::string::npos) return std::string("?");
    return std::string(options.compare(value, 4, "true") == 0 ? "on" : "off");
  };
  return "echo canceller " + on("apm_enable_aec") + ", noise suppressor " + on("apm_enable_ns") +
         ", gain control " + on("apm_enable_agc");
}

// Why 1002 did not hear 1001's speech as said: where it was lost.
std::string speechFailure(const qovix::testing::SpeechMatch& heard,
                          const qovix::testing::SpeechMatch& sent, const std::string& switches) {
  if (heard.windows.empty()) return "1002 heard nothing of 1001";
  const bool sent_right =
      std::fabs(sent.levelDb) <= kSpeechLevelDb && sent.correlation >= kSpeechCorrelation;
  if (!sent_right) {
    return text("1001's audio processing (%s) changed it: it sent %.1f dBFS, correlation %.2f",
                switches.c_str(), sent.heardDb, sent.correlation);
  }
  return text(
      "lost after 1001's processing: it sent %.1f dBFS (correlation %.2f), 1002 heard "
      "%.1f dBFS (correlation %.2f)",
      sent.heardDb, sent.correlation, heard.heardDb, heard.correlation);
}

// The two engines; true when every check held.
bool engineLeg(const std::string& folder, const char* self, qovix::testing::JoinStandIns& servers) {
  using qovix::testing::EngineReceipt;
  using qovix::testing::kEngineUidB;
  const char* const kSpeechLeg = "engines: 1002 hears 1001's speech";
  const char* const kToneLeg = "engines: 1001 hears 1002's tone";
  const char* const kVideoLeg = "engines: video both ways";
  std::error_code made_folder;
  std::filesystem::create_directories(folder, made_folder);
  if (made_folder) return qovix::demo::leg(kSpeechLeg, false, "cannot make " + folder);
  const std::string microphone = folder + "/engine_microphone_1001.wav";
  const std::string said_file = folder + "/engine_said_1001.wav";
  const std::string made = makeSpeech(folder, microphone, said_file);
  const std::vector<int16_t> said = readMonoWav(said_file, qovix::testing::kHeardRate);
  if (!made.empty() || said.empty()) {
    return qovix::demo::leg(kSpeechLeg, false, made.empty() ? "no speech in " + said_file : made);
  }
  say("engines: two engines through the engine facade (createQovixRtcEngine, joinChannel) in "
      "m1b-room: 1001 (this process) speaks into its microphone, espeak-ng speech through the "
      "default audio processing; 1002 (a child process with a sound card of its own) pushes a "
      "440 Hz tone; both push a 640x360 pattern at 15 fps\n");
  qovix::testing::ProviderScope provider(folder);
  // 1001's sound card: the speech in its microphone, what it plays to a file.
  webrtc::FileAudioDeviceConfig device;
  device.recordingFile = microphone;
  device.playoutFile = folder + "/engine_speaker_1001.wav";
  qovix::rtc::useFileAudioDevice(&device);
  bool speech_ok = false;
  bool tone_ok = false;
  bool video_ok = false;
  std::string speech_figure = "the call did not start";
  std::string tone_figure = speech_figure;
  std::string video_figure = speech_figure;
  {
    const int frames = 6 * qovix::testing::kVideoFps;
    qovix::testing::EngineMediaExchange exchange;
    exchange.useMicrophone(0);
    exchange.useRemotePeer(kEngineUidB);
    std::string failed = exchange.start(folder, frames);
    const std::string heard_file = folder + "/engine_audio_received_by_1002.wav";
    const std::string rendered_file = folder + "/engine_video_received_by_1002.y4m";
    qovix::testing::PeerProcess peer;
    if (failed.empty()) {
      std::vector<std::string> argv = {self,         "--engine-peer",
                                       "--folder",   folder + "/peer",
                                       "--pattern",  exchange.peerPatternFile(),
                                       "--frames",   std::to_string(frames),
                                       "--heard",    heard_file,
                                       "--rendered", rendered_file};
      if (!qovix::testing::appendStandInArguments(servers, folder + "/ca.pem", &argv) ||
          !peer.start(argv)) {
        failed = "1002's process did not start";
      }
    }
    // A child's start is slow on a loaded machine; a failed child ends the
    // wait.
    bool joined = false;
    for (int second = 0; failed.empty() && second < 60 && !joined && !peer.exited(); ++second) {
      joined = exchange.waitForPeer(std::chrono::seconds(1));
    }
    if (failed.empty() && !joined) failed = "1001 did not see 1002 join";
    int peer_exit = -1;
    if (failed.empty()) {
      detail("  1001's audio processing: %s\n", processingSwitches(exchange.engine(0)).c_str());
      exchange.run([](int second, const qovix::testing::EngineSecond& a,
                      const qovix::testing::EngineSecond&) {
        detail(
            "  second %d: 1001 heard %zu audio frames of 1002 at %.1f dBFS, decoded %zu video "
            "frames at %dx%d\n",
            second, a.audioFrames, a.audioLevelDb, a.framesRendered, a.width, a.height);
      });
      peer_exit = peer.wait(std::chrono::seconds(60));
    } else {
      peer.wait(std::chrono::seconds(1));
    }
    const std::string peer_output = peer.output();
    for (size_t at = 0; at < peer_output.size();) {
      const size_t end = std::min(peer_output.find('\n', at), peer_output.size());
      const std::string line = peer_output.substr(at, end - at);
      if (peer_exit != 0 && failed.empty()) {
        say("  1002's process: %s\n", line.c_str());
      } else {
        detail("  1002's process: %s\n", line.c_str());
      }
      at = end + 1;
    }
    if (failed.empty() && peer_exit != 0) {
      failed = text("1002's process failed (exit %d): %s", peer_exit,
                    peer.errorOutput().substr(0, 200).c_str());
    }
    if (failed.empty()) {
      // 1002 heard 1001's speech: against what 1001 said, and against what
      // 1001 sent after its processing, so that a failure says where.
      const std::vector<int16_t> heard = readMonoWav(heard_file, qovix::testing::kHeardRate);
      const qovix::testing::SpeechMatch match =
          qovix::testing::matchSpeech(said, heard, qovix::testing::kHeardRate);
      const qovix::testing::SpeechMatch sent =
          qovix::testing::matchSpeech(said, exchange.recorded(0), qovix::testing::kHeardRate);
      say("  1002 hears 1001's speech at %.1f dBFS (said %.1f dBFS), envelope correlation %.2f "
          "over %zu windows of 2 s (lowest %.2f, from %.0f s%s)\n",
          match.heardDb, match.saidDb, match.correlation, match.windows.size(),
          match.worstCorrelation, match.worstStartS,
          match.worstStartS == 0 ? ": 1001's echo canceller mutes while it looks for an echo path"
                                 : "");
      detail(
          "  1001 sent after its processing: %.1f dBFS, correlation %.2f; 1002 heard %.1f s, "
          "written to %s\n",
          sent.heardDb, sent.correlation,
          static_cast<double>(heard.size()) / qovix::testing::kHeardRate, heard_file.c_str());
      for (const qovix::testing::SpeechWindow& w : match.windows) {
        detail("    from %4.1f s: correlation %.2f, heard %.1f dBFS, said %.1f dBFS\n", w.startS,
               w.correlation, w.heardDb, w.saidDb);
      }
      speech_ok = match.windows.size() >= 3 && std::fabs(match.levelDb) <= kSpeechLevelDb &&
                  match.correlation >= kSpeechCorrelation;
      speech_figure =
          speech_ok ? text("correlation %.2f, level %+.1f dB", match.correlation, match.levelDb)
                    : speechFailure(match, sent, processingSwitches(exchange.engine(0)));

      // 1001 heard 1002's tone, pushed past any processing.
      const EngineReceipt here = exchange.receipt(0);
      const std::string wav = folder + "/engine_audio_received_by_1001.wav";
      const bool wav_written = exchange.writeHeardWav(0, wav);
      const double sent_rms = 20.0 * std::log10(8000.0 / std::sqrt(2.0) / 32768.0);
      const double heard_s =
          static_cast<double>(here.heardSamples) / qovix::testing::kHeardRate - 0.5;
      double rms = 0;
      double peak = 0;
      const bool measured = wav_written && heard_s > 1.0 && astats(wav, 0.5, heard_s, &rms, &peak);
      say("  1001 hears 1002's 440 Hz tone at %.1f dBFS (sent %.1f), segmental SNR %.1f dB, the "
          "tone %.1f dB above the rest\n",
          here.heardLevelDb, sent_rms, here.heardSnrDb, here.toneSnrDb);
      detail("  ffmpeg astats of what 1001 heard (%s): %s\n", wav.c_str(),
             measured ? text("RMS %.1f dBFS, peak %.1f dBFS", rms, peak).c_str() : "no figures");
      tone_ok = here.heardLevelDb > -25.0 && here.toneSnrDb > 20.0 && here.heardSnrDb >= 15.0 &&
                here.heardStrangers == 0 && measured && std::fabs(rms - sent_rms) <= 2.0 &&
                peak < -0.1;
      tone_figure = text("%.1f dBFS, SNR %.1f dB", here.heardLevelDb, here.heardSnrDb);

      // Each rendered the other's pattern.
      const EngineReceipt there = exchange.remoteReceipt(rendered_file);
      video_ok = here.audioDecoding && here.firstDecodedRight && here.pushVideoFailures == 0;
      double ffmpeg_psnr[2] = {0, 0};
      const EngineReceipt* receipts[2] = {&here, &there};
      const std::string received[2] = {folder + "/engine_video_received_by_1001.y4m",
                                       rendered_file};
      for (int k = 0; k < 2; ++k) {
        const EngineReceipt& r = *receipts[k];
        const std::string sources =
            folder + "/engine_video_sources_for_" + std::to_string(r.uid) + ".y4m";
        const bool compared = (k == 1 || exchange.writeY4m(0, received[0])) &&
                              exchange.writeSourcesY4m(k, sources) &&
                              ffmpegPsnr(received[k], sources, &ffmpeg_psnr[k]);
        say("  %u sees %u's pattern: %zu of %zu frames at 640x360, PSNR %.1f dB (worst %.1f; "
            "ffmpeg: %s)\n",
            r.uid, r.fromUid, r.paired, r.expected, r.averagePsnr, r.worstPsnr,
            compared ? text("%.1f dB", ffmpeg_psnr[k]).c_str() : "could not compare");
        detail("  %u rendered %zu frames (%zu let go late by the pusher), written to %s\n", r.uid,
               r.rendered, r.late, received[k].c_str());
        video_ok = video_ok && compared && ffmpeg_psnr[k] >= 32.0 && r.wrongSize == 0 &&
                   r.rendered > 0 && r.paired * 100 >= r.expected * 90 && r.averagePsnr >= 32.0;
      }
      video_figure = text("PSNR %.1f and %.1f dB", here.averagePsnr, there.averagePsnr);
    } else {
      speech_figure = tone_figure = video_figure = failed;
    }
    exchange.stop();
  }
  qovix::rtc::useFileAudioDevice(nullptr);
  const bool speech = qovix::demo::leg(kSpeechLeg, speech_ok, speech_figure);
  const bool tone = qovix::demo::leg(kToneLeg, tone_ok, tone_figure);
  const bool video = qovix::demo::leg(kVideoLeg, video_ok, video_figure);
  return speech && tone && video;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--engine-peer") return runEnginePeer(argc, argv);
  const qovix::demo::Arguments args = qovix::demo::parseArguments(argc, argv, "demo-logs/media");
  const std::string& folder = args.folder;
  say("== What each user hears and sees (logs and received media in %s)\n", folder.c_str());
  // The real media makers, before the service starts.
  qovix::rtc::installConnectionMedia();
  qovix::testing::JoinStandIns servers;
  if (!servers.start() || !servers.startTransportRelay()) {
    qovix::demo::leg("audio between two connections", false, "the stand-ins could not start");
    return 1;
  }
  const ConnectionLegs legs = connectionLegs(folder, &servers);
  // The engines start the service again on their own.
  const bool engines = engineLeg(folder + "/engines", argv[0], servers);
  servers.stop();
  return legs.audio && legs.video && legs.transport && engines ? 0 : 1;
}
