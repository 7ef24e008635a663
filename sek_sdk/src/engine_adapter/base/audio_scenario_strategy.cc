#include "sek_sdk/src/engine_adapter/base/audio_scenario_strategy.h"

#include <climits>
#include <cstring>
#include <vector>

namespace qovix {
namespace rtc {
namespace {

constexpr int kUnchanged = INT_MIN;

struct DelayRow {
  int magic_id;
  int without_opensl;
  int with_opensl;
};

// Device delay (ms) by audio magic id; ids not listed give 100 either way.
constexpr DelayRow kDelayTable[] = {
    {1, 80, 124},
    {2, 188, 128},
    {3, 212, 164},
    {4, 192, 192},
    {5, 212, 128},
    {6, 210, 280},
    {7, 210, 280},
    {8, kUnchanged, 342},
    {9, 190, 390},
    {10, 324, 220},
    {11, 260, 400},
    {12, 228, 100},
    {13, 148, 345},
    {14, 172, 362},
    {15, 298, 316},
    {17, 232, 182},
    {19, 178, 280},
    {20, 216, 216},
    {21, 252, 400},
    {22, 180, 180},
    {31, 180, 180},
    {127, 180, 180},
    {24, 244, 244},
    {25, 80, 80},
    {30, 64, 64},
    {34, 178, 204},
    {39, 108, 244},
    {46, 160, 228},
    {48, 200, 300},
    {49, 100, 176},
    {50, 224, 136},
    {57, 82, 180},
    {61, 208, 336},
    {62, 300, 224},
    {63, 220, 120},
    {64, 150, 220},
    {65, 240, 240},
    {906, 240, 240},
    {916, 240, 240},
    {71, 220, 356},
    {75, 176, 176},
    {92, 238, 238},
    {93, 132, 132},
    {202, 132, 132},
    {96, 200, 200},
    {151, 200, 200},
    {98, kUnchanged, kUnchanged},
    {101, 230, 100},
    {112, 220, 176},
    {113, 228, 228},
    {114, 248, 248},
    {121, 348, 300},
    {122, 212, 304},
    {123, 240, 200},
    {124, 252, 248},
    {131, 228, 120},
    {132, 226, 226},
    {135, 210, 210},
    {136, 232, 232},
    {139, 196, 196},
    {145, 324, 324},
    {170, 260, 260},
    {309, 260, 260},
    {175, 264, 264},
    {180, 146, 146},
    {201, 120, 156},
    {313, 212, 212},
    {901, 212, 212},
    {809, 150, 150},
    {900, 366, 366},
    {911, 224, 224},
    {917, 188, 188},
    {990, 182, 182},
    {3001, 140, 140},
    {3002, 84, 84},
    {3003, 48, 48},
    {3006, 48, 48},
};

int deviceDelay(int magic_id, bool opensl) {
  for (const DelayRow& row : kDelayTable) {
    if (row.magic_id == magic_id) return opensl ? row.with_opensl : row.without_opensl;
  }
  return 100;
}

void setDeviceDelay(AudioOptions* options, int magic_id, bool opensl) {
  const int delay = deviceDelay(magic_id, opensl);
  if (delay != kUnchanged) options->apm_delay_offset_ms = delay;
}

struct Gain {
  int target;
  int gain;
  bool mode1;  // also sets apm_agc_mode 1
};

bool oneOf(int value, std::initializer_list<int> ids) {
  for (int id : ids) {
    if (value == id) return true;
  }
  return false;
}

// The "default" strategy's gain pair for a route and device; false leaves
// both fields as they were.
bool defaultGain(const std::optional<int32_t>& routing, int magic_id, bool hw_aec, Gain* out) {
  const int route = routing.value_or(0);
  if (!routing || route == 0 || route == 2) {
    if (oneOf(magic_id, {2, 3, 4}))
      *out = {2, 4, false};
    else if (oneOf(magic_id, {6, 7, 19}))
      *out = {3, 4, false};
    else if (magic_id == 11)
      *out = {2, 6, false};
    else if (oneOf(magic_id, {12, 14}))
      *out = {3, 0, false};
    else if (oneOf(magic_id, {13, 48, 81, 201}))
      *out = {2, 18, false};
    else
      *out = {3, 8, false};
    return true;
  }
  if (route == 1) {
    if (magic_id == 11) return false;
    if (oneOf(magic_id, {1, 15}))
      *out = {1, 18, false};
    else if (oneOf(magic_id, {4, 10, 34, 81}))
      *out = {2, 9, false};
    else if (oneOf(magic_id, {6, 7, 19}))
      *out = {10, 9, false};
    else if (magic_id == 12)
      *out = {3, 9, false};
    else if (oneOf(magic_id, {48, 62}))
      *out = {1, 18, true};
    else if (magic_id == 201)
      *out = hw_aec ? Gain{1, 18, true} : Gain{10, 9, false};
    else
      *out = {3, 0, false};
    return true;
  }
  if (route == 3) {
    if (oneOf(magic_id, {1, 172}))
      *out = {1, 18, false};
    else if (magic_id == 2)
      *out = {2, 10, false};
    else if (oneOf(magic_id, {3, 4}))
      *out = {2, 12, false};
    else if (oneOf(magic_id, {5, 62, 81}))
      *out = {2, 18, false};
    else if (oneOf(magic_id, {6, 7, 19, 135, 201}))
      *out = {10, 9, false};
    else if (oneOf(magic_id, {9, 34, 203}))
      *out = {2, 9, false};
    else if (oneOf(magic_id, {12, 14}))
      *out = {3, 4, false};
    else if (magic_id == 806)
      *out = {2, 18, true};
    else
      *out = {3, 9, false};
    return true;
  }
  *out = {3, 9, false};
  return true;
}

bool isTrue(const std::optional<bool>& value) { return value.value_or(false); }

enum class Scenario { kDefault, kChatroom, kIotShowroom, kEducation, kHighDefinition };

// Hardware echo cancellation (the device's chat mode) for a scenario.
bool decideHwAec(Scenario scenario, const AudioOptions& options) {
  const bool published = isTrue(options.has_published_stream);
  const bool subscribed = isTrue(options.has_subscribed_stream);
  const std::optional<int32_t>& routing = options.audio_routing;
  const bool quiet_route = !routing || *routing == 0 || *routing == 2 || *routing == 5;
  switch (scenario) {
    case Scenario::kDefault:
      if (routing && *routing == 1) return published || subscribed;
      if (quiet_route) return false;
      return published && subscribed;
    case Scenario::kChatroom:
      return quiet_route ? false : (published || subscribed);
    case Scenario::kIotShowroom:
      return quiet_route ? false : (published && subscribed);
    case Scenario::kEducation:
      if (!routing || *routing == 0 || *routing == 2) return true;
      if (*routing == 5) return false;
      return published;
    case Scenario::kHighDefinition:
      return routing && *routing == 1 && (published || subscribed);
  }
  return false;
}

// "default" steps 2 and 3, shared with "high_definition".
void setSourceAndBlackList(AudioOptions* options, bool hw_aec, int magic_id) {
  options->adm_audio_source = hw_aec ? 7 : (magic_id == 315 ? 6 : 1);
  options->derived_headset_black_list_device = oneOf(magic_id, {25, 27, 314});
}

class WebRtcStrategy : public AudioScenarioStrategy {
 public:
  WebRtcStrategy() : AudioScenarioStrategy("webrtc") {}
  void adjustOptionSet(AudioOptionSet* set) const override {
    set->echoCancellerOption6 = false;
    if (isTrue(set->echoCancellerOption7)) {
      set->echoCancellation = true;
      set->echoCancellerOption6 = true;
    }
    set->typingDetection = false;
    set->transientSuppression = false;
    set->autoGainControl = false;
  }
  bool fillScenarioOptions(IAudioScenarioApplier*, AudioEngineControl*, const AudioOptions&,
                           AudioOptions*, const commons::DeviceInfo&) override {
    return true;
  }
};

class FillingStrategy : public AudioScenarioStrategy {
 public:
  FillingStrategy(const char* name, Scenario scenario, int scenario_id)
      : AudioScenarioStrategy(name), scenario_(scenario), scenario_id_(scenario_id) {}

  bool fillScenarioOptions(IAudioScenarioApplier* manager, AudioEngineControl* control,
                           const AudioOptions& /*last_applied*/, AudioOptions* options,
                           const commons::DeviceInfo& device) override {
    const int magic_id = device.magicId.value_or(0);
    const bool hw_aec = decideHwAec(scenario_, *options);
    options->audio_scenario = scenario_id_;
    options->adm_use_hw_aec = hw_aec;
    options->adm_enable_record_but_not_publish = scenario_ == Scenario::kChatroom;
    if (name() == "chatroom_gaming") {
      options->apm_enable_tone_remover = isTrue(options->has_published_stream) &&
                                         isTrue(options->has_subscribed_stream) &&
                                         isTrue(options->apm_enable_ns);
    }
    if (scenario_ == Scenario::kDefault) fillDefault(options, hw_aec, magic_id);
    if (scenario_ == Scenario::kHighDefinition) fillHighDefinition(options, hw_aec, device);
    return applyScenarioOptions(manager, control, *options);
  }

 private:
  static void fillDefault(AudioOptions* options, bool hw_aec, int magic_id) {
    setSourceAndBlackList(options, hw_aec, magic_id);
    setDeviceDelay(options, magic_id, isTrue(options->adm_enable_opensl));
    options->apm_enable_aec = true;
    options->apm_aec_suppression_level = 1;
    options->apm_aec_delay_type = 1;
    options->apm_aec_nlp_aggressiveness = 0;
    options->apm_enable_ns = true;
    options->apm_enable_md = false;
    options->apm_enable_highpass_filter = true;
    options->apm_enable_agc = false;
    options->apm_agc_mode = options->audio_routing == 4 ? 1 : 2;
    Gain gain{};
    if (defaultGain(options->audio_routing, magic_id, hw_aec, &gain)) {
      options->apm_agc_target_level_dbfs = gain.target;
      options->apm_agc_compression_gain_db = gain.gain;
      if (gain.mode1) options->apm_agc_mode = 1;
    }
  }

  static void fillHighDefinition(AudioOptions* options, bool hw_aec,
                                 const commons::DeviceInfo& device) {
    const int magic_id = device.magicId.value_or(0);
    options->adm_enable_opensl = false;
    options->adm_audio_layer = 5;
    options->adm_input_sample_rate = 48000;
    options->adm_output_sample_rate = 48000;
    options->adm_stereo_out = !device.simulator.value_or(false);
    setSourceAndBlackList(options, hw_aec, magic_id);
    setDeviceDelay(options, magic_id, false);
    options->apm_enable_aec = true;
    options->apm_aec_suppression_level = 1;
    options->apm_aec_delay_type = 1;
    options->apm_aec_nlp_aggressiveness = 0;
    options->apm_enable_ns = true;
    options->apm_enable_agc = false;
    options->apm_enable_md = true;
    options->apm_enable_highpass_filter = false;
    options->playout_volume_percent = 80;
  }

  const Scenario scenario_;
  const int scenario_id_;
};

class PlainPreset : public AudioSessionPreset {
 public:
  explicit PlainPreset(const char* name) : AudioSessionPreset(name) {}
};

class PlainAdjuster : public ChannelProfileVideoAdjuster {
 public:
  explicit PlainAdjuster(const char* name) : ChannelProfileVideoAdjuster(name) {}
};

class BroadcastAdjuster : public ChannelProfileVideoAdjuster {
 public:
  BroadcastAdjuster() : ChannelProfileVideoAdjuster("broadcast") {}
  void adjust(VideoOptions* options) const override {
    options->vdm_not_override_lua_smallvideo_not_use_hwenc_policy = true;
    if (options->frame_width && options->frame_height && *options->frame_width <= 255 &&
        *options->frame_height <= 255) {
      options->enable_hw_encoder = false;
    }
  }
};

// A registry holds one reference per entry for the life of the process and
// releases them last to first at exit.
template <typename T>
class Registry {
 public:
  ~Registry() {
    while (!entries_.empty()) entries_.pop_back();
  }
  void add(T* entry) { entries_.emplace_back(entry); }
  ::rtc::scoped_refptr<T> find(const char* name) const {
    if (name == nullptr) return nullptr;
    const size_t length = std::strlen(name);
    for (const auto& entry : entries_) {
      if (entry->name().size() == length && std::memcmp(entry->name().data(), name, length) == 0) {
        return entry;
      }
    }
    return nullptr;
  }

 private:
  std::vector<::rtc::scoped_refptr<T>> entries_;
};

struct Registries {
  Registries() {
    strategies.add(new WebRtcStrategy());
    strategies.add(new FillingStrategy("default", Scenario::kDefault, 0));
    strategies.add(new FillingStrategy("chatroom_entertainment", Scenario::kChatroom, 1));
    strategies.add(new FillingStrategy("chatroom_gaming", Scenario::kChatroom, 5));
    strategies.add(new FillingStrategy("education", Scenario::kEducation, 2));
    strategies.add(new FillingStrategy("high_definition", Scenario::kHighDefinition, 6));
    strategies.add(new FillingStrategy("iot", Scenario::kIotShowroom, 6));
    strategies.add(new FillingStrategy("showroom", Scenario::kIotShowroom, 4));
    presets.add(new PlainPreset("webrtc"));
    presets.add(new PlainPreset("default"));
    presets.add(new PlainPreset("high_definition"));
    adjusters.add(new BroadcastAdjuster());
    adjusters.add(new PlainAdjuster("communicate"));
    adjusters.add(new PlainAdjuster("game"));
  }
  Registry<AudioScenarioStrategy> strategies;
  Registry<AudioSessionPreset> presets;
  Registry<ChannelProfileVideoAdjuster> adjusters;
};

// Built on first use so that a lookup from another static initialiser finds
// them; kLoaded builds them at library load otherwise.
const Registries& registries() {
  static const Registries kInstance;
  return kInstance;
}

[[maybe_unused]] const bool kLoaded = InitAudioScenarioProfiles();

}  // namespace

int NamedProfileObject::Release() const {
  if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
    return 0;
  }
  return 1;
}

void AudioScenarioStrategy::adjustOptionSet(AudioOptionSet* /*set*/) const {}

bool AudioScenarioStrategy::applyScenarioOptions(IAudioScenarioApplier* manager,
                                                 AudioEngineControl* control,
                                                 const AudioOptions& options) {
  if (manager == nullptr) return false;
  return manager->applyScenarioOptions(this, control, options);
}

const char* audioScenarioName(int scenario) {
  static const char* const kNames[] = {
      "default",  "chatroom_entertainment", "education",      "high_definition",
      "showroom", "chatroom_gaming",        "high_definition"};
  if (scenario < 0 || scenario > 6) return nullptr;
  return kNames[scenario];
}

::rtc::scoped_refptr<AudioScenarioStrategy> findAudioScenarioStrategy(const char* name) {
  return registries().strategies.find(name);
}

::rtc::scoped_refptr<AudioSessionPreset> findAudioSessionPreset(const char* name) {
  return registries().presets.find(name);
}

::rtc::scoped_refptr<ChannelProfileVideoAdjuster> findChannelProfileVideoAdjuster(
    const char* name) {
  return registries().adjusters.find(name);
}

bool InitAudioScenarioProfiles() {  // NOLINT(readability-identifier-naming)
  registries();
  return true;
}

}  // namespace rtc
}  // namespace qovix
