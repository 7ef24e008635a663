// The media leg of the demo: two connections of one service join a channel
// through the loopback stand-ins and send each other a tone (1001: 1 kHz,
// 1002: 440 Hz) as PCM tracks, pulling what they play out, and a moving
// pattern (640x360 at 15 fps; 1002's mirrored) as custom-frame video
// tracks, rendering what they receive. Prints once a second what each side
// hears (level, frequency by zero crossings, windows of the other's tone in
// a row) and then the video frames each side decoded with their size, the
// PSNR of the received video at the end, leaves the received streams as WAV
// and Y4M files in the log folder. Then the two join again over the
// universal transport ("rtc.new_kem"), through a media-relay stand-in that
// speaks only the transport: 1001 sends 1002 a data-stream message and both
// send their tones for at least 3 s; it prints what each hears and the peer
// reports the stand-in read. Last, two engines made by createQovixRtcEngine()
// join through their own operations (1001 speaking into the file audio
// device's microphone, 1002 pushing its tone) and push patterns through
// their media interfaces; it prints each second the audio frames and level
// each engine heard of the other through its audio frame observer and the
// video frames (with their size) it rendered through its frame observer,
// then the PSNR (ours and ffmpeg's psnr filter against the paired
// sources), the segmental SNR and ffmpeg's astats levels of what each
// heard, the audio and first-frame events, and leaves what each heard as
// WAV and what each rendered as Y4M. Exits 1 when a side does not
// hear the other, its video does not arrive, the message or the tones do not
// cross the transport, or the engines' media does not arrive.

#include <errno.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media_engine2/webrtc/common_audio/wav_file.h"
#include "media_engine2/webrtc/modules/audio_device/file_audio_device.h"
#include "platform/context/context_provider.h"
#include "sek_sdk/src/engine_adapter/audio_engine/audio_device_module_wrapper.h"
#include "sek_sdk/src/engine_adapter/engine/connection_media.h"
#include "sek_sdk/src/main/core/rtc_connection.h"
#include "sek_sdk_private/src/server_channel/messages/kem_uris.h"
#include "testing/join/engine_media_exchange.h"
#include "testing/join/join_fixture.h"
#include "testing/join/stream_messages.h"
#include "testing/join/tone_exchange.h"
#include "testing/join/video_exchange.h"
#include "testing/video/video_test_support.h"

namespace {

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

void printHearing(const qovix::testing::ToneHearing& h) {
  printf("  %u hears level %6.0f (sent %4.0f), %7.1f Hz, %d windows of %4.0f Hz in a row\n", h.uid,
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
        printf("%s %d\n", label, ++second);
        printHearing(a);
        printHearing(b);
        fflush(stdout);
      },
      hold);
}

// Video goes well when most frames after the first key frame arrive, at
// their size and quality.
bool videoArrived(const qovix::testing::VideoReceipt& r) {
  return r.rendered > 0 && r.sizesRight && r.paired * 100 >= r.expected * 90 &&
         r.averagePsnr >= 32.0;
}

// The third milestone's media: the tones and a data-stream message over the
// universal transport. True when both crossed.
bool transportLeg(qovix::testing::JoinService* service, qovix::testing::JoinStandIns* servers) {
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
    printf("transport: %s\n", failed.c_str());
    exchange.stop();
    return false;
  }
  printf(
      "transport: 1001 and 1002 joined m3-room over the universal transport (logins at the "
      "transport relay %zu) and publish their tones\n",
      relay.logins().size());
  auto* sender =
      dynamic_cast<qovix::rtc::RtcConnectionImpl*>(exchange.client(0)->connection().get());
  int stream = 0;
  const std::string text = "hello over the universal transport";
  bool message_ok = sender != nullptr && sender->createDataStream(&stream, true, true) == 0 &&
                    sender->sendStreamMessage(stream, text.data(), text.size()) == 0 &&
                    heard.waitForCount(1);
  printf("transport: 1002 %s\n",
         message_ok ? ("got data-stream message \"" + heard.messages().front() + "\"").c_str()
                    : "did not get the data-stream message");
  fflush(stdout);
  const bool tones = runTones(exchange, "transport second", std::chrono::seconds(3));
  // Each side reports what it receives from the other every 500 ms.
  relay.waitUntil(
      [&relay] { return relay.peerReportsFrom(1001) > 0 && relay.peerReportsFrom(1002) > 0; });
  printf(
      "transport: audio messages at the transport relay %d, relayed messages %d, peer reports "
      "from 1001 %d, from 1002 %d\n",
      relay.count(qovix::rtc::kKemAudioPacketUri), relay.relayed(), relay.peerReportsFrom(1001),
      relay.peerReportsFrom(1002));
  exchange.client(1)->connection()->unregisterObserver(&heard);
  exchange.stop();
  return message_ok && tones;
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

// Two engines of this process exchange tone and pattern through their own
// operations. True when each rendered the other's pattern and heard of its
// audio and first decoded frame.
bool engineLeg(const std::string& folder) {
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    printf("engines: cannot make %s\n", folder.c_str());
    return false;
  }
  auto provider = std::make_shared<qovix::platform::LinuxContextProvider>();
  provider->setFolders(folder, folder, "");
  qovix::platform::setContextProvider(provider);
  // The engines' sound card: 1001 speaks a 1 kHz tone into its microphone;
  // what the process plays goes to a file.
  webrtc::FileAudioDeviceConfig device;
  device.recordingFile = folder + "/engine_microphone.wav";
  device.playoutFile = folder + "/engine_speaker.wav";
  {
    std::vector<int16_t> tone(48000);
    for (size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * qovix::testing::kEngineToneHzA *
                                                     static_cast<double>(i) / 48000));
    }
    webrtc::WavWriter writer(device.recordingFile, 48000, 1);
    writer.WriteSamples(tone.data(), tone.size());
  }
  qovix::rtc::useFileAudioDevice(&device);
  bool ok = false;
  {
    qovix::testing::EngineMediaExchange exchange;
    exchange.useMicrophone(0);
    const std::string failed = exchange.start(folder, 6 * qovix::testing::kVideoFps);
    if (!failed.empty()) {
      printf("engines: %s\n", failed.c_str());
    } else {
      printf(
          "engines: two engines joined as 1001 and 1002 through createQovixRtcEngine(), "
          "initializeEx() and joinChannel(); 1001 speaks into the file device's microphone, "
          "1002 pushes its tone through pushAudioFrame(), both push patterns through "
          "pushVideoFrame() and hear each other through registerAudioFrameObserver()\n");
      fflush(stdout);
      exchange.run([](int second, const qovix::testing::EngineSecond& a,
                      const qovix::testing::EngineSecond& b) {
        printf("engines second %d\n", second);
        const uint32_t uids[2] = {qovix::testing::kEngineUidA, qovix::testing::kEngineUidB};
        for (int k = 0; k < 2; ++k) {
          const qovix::testing::EngineSecond& s = k == 0 ? a : b;
          printf(
              "  %u heard %zu audio frames of %u at %.1f dBFS, decoded %zu video frames at "
              "%dx%d\n",
              uids[k], s.audioFrames, uids[1 - k], s.audioLevelDb, s.framesRendered, s.width,
              s.height);
        }
        fflush(stdout);
      });
      ok = true;
      for (int k = 0; k < 2; ++k) {
        const qovix::testing::EngineReceipt r = exchange.receipt(k);
        const std::string path =
            folder + "/engine_video_received_by_" + std::to_string(r.uid) + ".y4m";
        const bool written = exchange.writeY4m(k, path);
        printf(
            "engines: %u rendered %zu frames of %u, %zu of %zu paired (%zu let go late), PSNR "
            "%.2f dB (worst %.2f); audio of %u %s, first frame %s; %s %s\n",
            r.uid, r.rendered, r.fromUid, r.paired, r.expected, r.late, r.averagePsnr, r.worstPsnr,
            r.fromUid, r.audioDecoding ? "decoded" : "NOT decoded",
            r.firstDecodedRight ? "decoded at 640x360" : "NOT reported",
            written ? "written to" : "could not write", path.c_str());
        // The same frames' sources beside them, for ffmpeg to compare.
        const std::string sources =
            folder + "/engine_video_sources_for_" + std::to_string(r.uid) + ".y4m";
        double ffmpeg_psnr = 0;
        const bool compared = written && exchange.writeSourcesY4m(k, sources) &&
                              ffmpegPsnr(path, sources, &ffmpeg_psnr);
        if (compared) {
          printf(
              "engines: ffmpeg psnr of what %u rendered against its sources (%s): average "
              "%.2f dB\n",
              r.uid, sources.c_str(), ffmpeg_psnr);
        } else {
          printf("engines: ffmpeg psnr could not compare %s\n", path.c_str());
        }
        ok = ok && compared && ffmpeg_psnr >= 32.0;
        const std::string wav =
            folder + "/engine_audio_received_by_" + std::to_string(r.uid) + ".wav";
        const bool wav_written = exchange.writeHeardWav(k, wav);
        printf(
            "engines: %u heard %zu ms of %u before mixing, %.1f dBFS, SNR %.1f dB (segmental, "
            "over %zu segments), its tone %.1f dB above the rest; %s %s\n",
            r.uid, r.heardSamples * 1000 / qovix::testing::kHeardRate, r.fromUid, r.heardLevelDb,
            r.heardSnrDb, r.heardSnrSegments, r.toneSnrDb,
            wav_written ? "written to" : "could not write", wav.c_str());
        // Both tones peak at 8000: an RMS of -15.3 dBFS.
        const double sent_rms = 20.0 * std::log10(8000.0 / std::sqrt(2.0) / 32768.0);
        const double heard_s =
            static_cast<double>(r.heardSamples) / qovix::testing::kHeardRate - 0.5;
        double rms = 0;
        double peak = 0;
        const bool measured =
            wav_written && heard_s > 1.0 && astats(wav, 0.5, heard_s, &rms, &peak);
        if (measured) {
          printf(
              "engines: ffmpeg astats of what %u heard: RMS %.1f dBFS (sent %.1f), peak %.1f "
              "dBFS%s\n",
              r.uid, rms, sent_rms, peak, peak >= -0.1 ? ", CLIPPED" : ", no clipping");
        } else {
          printf("engines: ffmpeg astats could not measure %s\n", wav.c_str());
        }
        ok = ok && r.heardLevelDb > -25.0 && r.toneSnrDb > 20.0 && r.heardSnrDb >= 15.0 &&
             r.heardStrangers == 0 && wav_written && written && measured &&
             std::fabs(rms - sent_rms) <= 2.0 && peak < -0.1;
        ok = ok && r.audioDecoding && r.firstDecodedRight && r.wrongSize == 0 && r.rendered > 0 &&
             r.paired * 100 >= r.expected * 90 && r.averagePsnr >= 32.0 &&
             r.pushAudioFailures == 0 && r.pushVideoFailures == 0;
      }
    }
  }
  qovix::rtc::useFileAudioDevice(nullptr);
  qovix::platform::setContextProvider(nullptr);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "demo-logs/media";
  printf("Qovix media demo; log folder: %s\n", folder.c_str());
  // The real media makers, before the service starts.
  qovix::rtc::installConnectionMedia();
  qovix::testing::JoinStandIns servers;
  if (!servers.start() || !servers.startTransportRelay()) {
    printf("stand-ins: could not start\n");
    return 1;
  }
  bool heard = false;
  bool video_ok = false;
  bool transport_ok = false;
  {
    qovix::testing::JoinService service(folder, "demo-media-app", true);
    if (service.result() != 0) {
      printf("service: initialize answered %d\n", service.result());
      servers.stop();
      return 1;
    }
    qovix::testing::ToneExchange exchange(service.service());
    qovix::testing::VideoExchange video(service.service());
    std::string failed = exchange.prepare({1001, 1000.0}, {1002, 440.0});
    if (failed.empty()) failed = video.prepare(&exchange, folder, 6 * qovix::testing::kVideoFps);
    if (failed.empty()) failed = exchange.joinAndPublish("m2-room");
    if (failed.empty()) failed = video.publish();
    if (!failed.empty()) {
      printf("media: %s\n", failed.c_str());
    } else {
      printf(
          "media: 1001 and 1002 joined m2-room and publish their tones (1 kHz, 440 Hz) and "
          "patterns (640x360, 15 fps)\n");
      fflush(stdout);
      heard = runTones(exchange, "second", std::chrono::seconds(5));
      for (int k = 0; k < 2; ++k) {
        const qovix::testing::ToneHearing h = exchange.hearing(k);
        const std::string path = folder + "/received_by_" + std::to_string(h.uid) + ".wav";
        const bool written = writeWav(path, h.pulled, qovix::testing::kToneRate);
        printf("media: %u heard %s; %zu ms received, %s %s\n", h.uid,
               h.toneWindows >= qovix::testing::kToneWindowsHeard ? "the other's tone" : "no tone",
               h.pulled.size() * 1000 / qovix::testing::kToneRate,
               written ? "written to" : "could not write", path.c_str());
      }
      printf("video: both sides push 6 s of their pattern\n");
      fflush(stdout);
      size_t before[2] = {0, 0};
      video.run([&before](int second, const auto& a, const auto& b) {
        printf("video second %d\n", second);
        for (const qovix::testing::VideoReceipt* r : {&a, &b}) {
          const size_t index = r == &a ? 0 : 1;
          printf("  %u decoded %zu frames of %u at %dx%d (%zu in all)\n", r->uid,
                 r->rendered - before[index], r->fromUid, r->width, r->height, r->rendered);
          before[index] = r->rendered;
        }
        fflush(stdout);
      });
      video_ok = true;
      for (int k = 0; k < 2; ++k) {
        const qovix::testing::VideoReceipt r = video.receipt(k);
        const std::string path = folder + "/video_received_by_" + std::to_string(r.uid) + ".y4m";
        const bool written = video.writeY4m(k, path);
        printf(
            "video: %u received %zu frames of %u at %dx%d (first decoded: uid %u, %dx%d), %zu of "
            "%zu paired, PSNR %.2f dB (worst %.2f); %s %s\n",
            r.uid, r.rendered, r.fromUid, r.width, r.height, r.firstDecodedUid, r.firstDecodedWidth,
            r.firstDecodedHeight, r.paired, r.expected, r.averagePsnr, r.worstPsnr,
            written ? "written to" : "could not write", path.c_str());
        video_ok = video_ok && videoArrived(r);
      }
    }
    video.stop();
    exchange.stop();
    if (failed.empty()) transport_ok = transportLeg(&service, &servers);
  }
  // The engines start the service again on their own.
  const bool engines_ok = engineLeg(folder + "/engines");
  servers.stop();
  printf("media: %s\n", heard ? "both sides heard each other" : "FAILED: a tone did not arrive");
  printf("video: %s\n", video_ok ? "both sides saw each other" : "FAILED: video did not arrive");
  printf("transport: %s\n", transport_ok
                                ? "the message and both tones crossed the universal transport"
                                : "FAILED: media did not cross the universal transport");
  printf("engines: %s\n", engines_ok ? "both engines saw and heard each other"
                                     : "FAILED: the engines' media did not arrive");
  return heard && video_ok && transport_ok && engines_ok ? 0 : 1;
}
