// Drives the mobile echo canceller's front end and the gain control core with
// arbitrary frames, lengths, delays, rates and settings. Every call must
// return one of its documented codes; refused calls must leave their output
// alone; nothing may read or write outside the caller's buffers (the
// sanitizers watch that).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_reader.h"
#include "media_engine2/qovix/modules/audio_processing/aecm/aecm_frontend.h"
#include "media_engine2/qovix/modules/audio_processing/agc/legacy/legacy_agc.h"

namespace {

using namespace webrtc;  // NOLINT: the parts under test

void require(bool condition) {
  if (!condition) abort();
}

class Input : public qovix::fuzzing::FuzzReader {
 public:
  using FuzzReader::FuzzReader;
  uint8_t byte() { return static_cast<uint8_t>(read(1)); }
  int16_t sample() { return static_cast<int16_t>(read(2)); }
};

constexpr size_t kLengths[] = {0, 79, 80, 100, 160, 320};

bool aecmCode(int32_t code) {
  return code == 0 || code == -1 || code == kAecmUninitialisedError ||
         code == kAecmNullPointerError || code == kAecmBadParameterError ||
         code == kAecmBadParameterWarning || code == kAecmUnspecifiedError;
}

void runAecm(Input* in) {
  AecmInstance* aecm = aecmCreate();
  require(aecm != nullptr);
  const int32_t rates[] = {8000, 16000, 32000, 44100};
  require(aecmCode(aecmInit(aecm, rates[in->byte() % 4])));
  std::vector<int16_t> far(320);
  std::vector<int16_t> near(320);
  std::vector<int16_t> out(320);
  std::vector<uint8_t> path(160);
  while (in->more()) {
    const uint8_t op = in->byte();
    const size_t length = kLengths[in->byte() % 6];
    for (int16_t& v : far) v = in->sample();
    for (int16_t& v : near) v = in->sample();
    switch (op % 5) {
      case 0:
        require(aecmCode(aecmBufferFarend(aecm, far.data(), length)));
        break;
      case 1: {
        std::fill(out.begin(), out.end(), 12345);
        const int32_t code = aecmProcess(aecm, near.data(), (op & 8) != 0 ? far.data() : nullptr,
                                         out.data(), length, in->sample());
        require(aecmCode(code));
        if (code != 0 && code != kAecmBadParameterWarning) {
          for (int16_t v : out) require(v == 12345);
        }
        break;
      }
      case 2: {
        AecmSettings settings;
        settings.comfort_noise = static_cast<int16_t>(in->byte() % 4 - 1);
        settings.echo_mode = static_cast<int16_t>(in->byte() % 7 - 1);
        require(aecmCode(aecmSetConfig(aecm, settings)));
        break;
      }
      case 3: {
        const size_t size = 126 + in->byte() % 10;
        for (size_t i = 0; i < size; ++i) path[i] = in->byte();
        require(aecmCode(aecmInitEchoPath(aecm, path.data(), size)));
        break;
      }
      default:
        require(aecmCode(aecmGetEchoPath(aecm, path.data(), 126 + in->byte() % 10)));
        break;
    }
  }
  aecmFree(aecm);
}

void runAgc(Input* in) {
  LegacyAgcState* agc = legacyAgcCreate();
  require(agc != nullptr);
  const uint32_t rates[] = {8000, 16000, 32000, 48000, 44100};
  const uint32_t rate = rates[in->byte() % 5];
  const int32_t min_level = static_cast<int32_t>(in->read(2)) - 100;
  const int32_t max_level = static_cast<int32_t>(in->read(3));
  const int16_t mode = static_cast<int16_t>(in->byte() % 5);
  const int init = legacyAgcInit(agc, min_level, max_level, mode, rate);
  require(init == 0 || init == -1);
  const size_t bands = 1 + in->byte() % 3;
  std::vector<std::vector<int16_t>> data(bands, std::vector<int16_t>(320));
  std::vector<int16_t*> pointers(bands);
  for (size_t b = 0; b < bands; ++b) pointers[b] = data[b].data();
  int32_t level = static_cast<int32_t>(in->read(2));
  while (in->more()) {
    const uint8_t op = in->byte();
    const size_t length = kLengths[in->byte() % 6];
    for (auto& band : data) {
      for (int16_t& v : band) v = in->sample();
    }
    int result = 0;
    switch (op % 5) {
      case 0:
        result = legacyAgcMeasureRender(agc, pointers[0], length);
        break;
      case 1:
        result = legacyAgcMeasureCapture(agc, pointers.data(), bands, length);
        break;
      case 2: {
        int32_t out = 0;
        result = legacyAgcEmulateMicLevel(agc, pointers.data(), bands, length, level, &out);
        if (result == 0) require(out >= 0 && out <= 255);
        break;
      }
      case 3: {
        int32_t out = 0;
        uint8_t saturated = 0;
        result = legacyAgcProcess(agc, pointers.data(), bands, length, pointers.data(), level, &out,
                                  static_cast<int16_t>(op >> 7), &saturated);
        if (result == 0) level = out;
        require(saturated <= 1);
        break;
      }
      default: {
        LegacyAgcConfig config;
        config.target_level_dbfs = static_cast<int16_t>(static_cast<int>(in->byte()) - 128);
        config.compression_gain_db = static_cast<int16_t>(in->read(2));
        config.limiter_enable = in->byte() % 3;
        result = legacyAgcSetConfig(agc, config);
        break;
      }
    }
    require(result == 0 || result == -1);
  }
  legacyAgcFree(agc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  if (in.byte() % 2 == 0) {
    runAecm(&in);
  } else {
    runAgc(&in);
  }
  return 0;
}
