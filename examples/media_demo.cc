// The media leg of the demo: two connections of one service join a channel
// through the loopback stand-ins and send each other a tone (1001: 1 kHz,
// 1002: 440 Hz) as PCM tracks, pulling what they play out. Prints once a
// second what each side hears (level, frequency by zero crossings, windows
// of the other's tone in a row), leaves both received streams as WAV files
// in the log folder, and exits 1 when a side does not hear the other.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sek_sdk/src/engine_adapter/engine/connection_media.h"
#include "testing/join/join_fixture.h"
#include "testing/join/tone_exchange.h"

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

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "demo-logs/media";
  printf("Qovix media demo; log folder: %s\n", folder.c_str());
  // The real media makers, before the service starts.
  qovix::rtc::installConnectionMedia();
  qovix::testing::JoinStandIns servers;
  if (!servers.start()) {
    printf("stand-ins: could not start\n");
    return 1;
  }
  bool heard = false;
  {
    qovix::testing::JoinService service(folder, "demo-media-app");
    if (service.result() != 0) {
      printf("service: initialize answered %d\n", service.result());
      servers.stop();
      return 1;
    }
    qovix::testing::ToneExchange exchange(service.service());
    std::string failed = exchange.prepare({1001, 1000.0}, {1002, 440.0});
    if (failed.empty()) failed = exchange.joinAndPublish("m2-room");
    if (!failed.empty()) {
      printf("media: %s\n", failed.c_str());
    } else {
      printf("media: 1001 and 1002 joined m2-room and publish their tones (1 kHz, 440 Hz)\n");
      fflush(stdout);
      int second = 0;
      heard = exchange.run(
          std::chrono::seconds(30),
          [&second](const auto& a, const auto& b) {
            printf("second %d\n", ++second);
            printHearing(a);
            printHearing(b);
            fflush(stdout);
          },
          std::chrono::seconds(5));
      for (int k = 0; k < 2; ++k) {
        const qovix::testing::ToneHearing h = exchange.hearing(k);
        const std::string path = folder + "/received_by_" + std::to_string(h.uid) + ".wav";
        const bool written = writeWav(path, h.pulled, qovix::testing::kToneRate);
        printf("media: %u heard %s; %zu ms received, %s %s\n", h.uid,
               h.toneWindows >= qovix::testing::kToneWindowsHeard ? "the other's tone" : "no tone",
               h.pulled.size() * 1000 / qovix::testing::kToneRate,
               written ? "written to" : "could not write", path.c_str());
      }
    }
    exchange.stop();
  }
  servers.stop();
  printf("media: %s\n", heard ? "both sides heard each other" : "FAILED: a tone did not arrive");
  return heard ? 0 : 1;
}
