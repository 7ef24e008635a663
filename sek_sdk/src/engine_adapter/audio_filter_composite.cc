#include "sek_sdk/src/engine_adapter/audio_filter_composite.h"

#include <cstdio>
#include <cstring>

#include "sek_sdk/src/utils/log/api_call_tracer.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace rtc {
namespace {

constexpr char kTag[] = "[AFC]";

// "filter: %p", or "filter: nullptr".
struct FilterText {
  explicit FilterText(const void* filter) {
    if (filter == nullptr) {
      std::snprintf(text, sizeof(text), "filter: nullptr");
    } else {
      std::snprintf(text, sizeof(text), "filter: %p", filter);
    }
  }
  char text[48];
};

std::string nameOf(const ::rtc::scoped_refptr<IAudioFilter>& filter) {
  const char* name = filter->getName();
  return name != nullptr ? name : "";
}

}  // namespace

AudioFilterComposite::AudioFilterComposite() = default;

AudioFilterComposite::~AudioFilterComposite() = default;

void AudioFilterComposite::AddRef() const { references_.fetch_add(1, std::memory_order_relaxed); }

int AudioFilterComposite::Release() const {
  if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    delete this;
    return 0;
  }
  return 1;
}

bool AudioFilterComposite::hasOneRef() const {
  return references_.load(std::memory_order_acquire) == 1;
}

void AudioFilterComposite::setEnabled(bool enabled) { enabled_.exchange(enabled); }

bool AudioFilterComposite::isEnabled() const {
  // Asked for every frame of the track, mostly of a composite without
  // filters: that answer needs no entry.
  if (!enabled_.load() || !has_filters_.load()) return false;
  commons::MutexGateEntry entry(&gate_);
  if (!entry.entered()) return false;
  return enabled_.load() && !chain_.empty();
}

bool AudioFilterComposite::addAudioFilter(::rtc::scoped_refptr<IAudioFilter> filter) {
  const FilterText argument(filter.get());
  commons::ApiCallTracer tracer(
      "bool "
      "qovix::rtc::AudioFilterComposite::addAudioFilter(qovix_refptr<qovix::rtc::IAudioFilter>)",
      this, "%s", argument.text);
  if (!filter) {
    commons::log(commons::kLogError, "%s: to be added audio filter is nullptr.", kTag);
    return false;
  }
  if (enabled_.load()) {
    commons::log(commons::kLogWarning,
                 "%s: cannot add audio filter when audio filter composite has been enabled.", kTag);
    return false;
  }
  const std::string name = nameOf(filter);
  std::lock_guard<commons::MutexGate> lock(gate_);
  if (filters_.count(name) != 0) {
    commons::log(commons::kLogWarning, "%s: to be added audio filter already existed.", kTag);
    return false;
  }
  filters_.emplace(name, filter);
  chain_.push_back(std::move(filter));
  has_filters_.store(true);
  return true;
}

bool AudioFilterComposite::removeAudioFilter(const ::rtc::scoped_refptr<IAudioFilter>& filter) {
  const FilterText argument(filter.get());
  commons::ApiCallTracer tracer(
      "bool qovix::rtc::AudioFilterComposite::removeAudioFilter(qovix_refptr<qovix::rtc::"
      "IAudioFilter>)",
      this, "%s", argument.text);
  if (!filter) {
    commons::log(commons::kLogError, "%s: to be removed audio filter is nullptr.", kTag);
    return false;
  }
  if (enabled_.load()) {
    commons::log(commons::kLogWarning,
                 "%s: cannot remove audio filter when audio filter composite has been enabled.",
                 kTag);
    return false;
  }
  const std::string name = nameOf(filter);
  // Released after the gate opens: a filter's destructor is the
  // application's code.
  ::rtc::scoped_refptr<IAudioFilter> removed;
  std::lock_guard<commons::MutexGate> lock(gate_);
  auto entry = filters_.find(name);
  if (entry == filters_.end()) {
    commons::log(commons::kLogError, "%s: to be removed audio filter doesn't exist.", kTag);
    return false;
  }
  auto in_chain = chain_.begin();
  while (in_chain != chain_.end() && nameOf(*in_chain) != name) ++in_chain;
  if (in_chain == chain_.end()) {
    commons::log(commons::kLogError, "%s: failed to find the to be removed audio filter.", kTag);
    return false;
  }
  removed = std::move(*in_chain);
  filters_.erase(entry);
  chain_.erase(in_chain);
  has_filters_.store(!chain_.empty());
  return true;
}

void AudioFilterComposite::removeAllAudioFilters() {
  commons::ApiCallTracer tracer("void qovix::rtc::AudioFilterComposite::removeAllAudioFilters()",
                                this, nullptr);
  std::unordered_map<std::string, ::rtc::scoped_refptr<IAudioFilter>> filters;
  std::vector<::rtc::scoped_refptr<IAudioFilter>> chain;
  {
    std::lock_guard<commons::MutexGate> lock(gate_);
    filters.swap(filters_);
    chain.swap(chain_);
    has_filters_.store(false);
  }
  filters.clear();
  while (!chain.empty()) chain.pop_back();
}

::rtc::scoped_refptr<IAudioFilter> AudioFilterComposite::getAudioFilter(const char* name) const {
  commons::ApiCallTracer tracer(
      "qovix_refptr<qovix::rtc::IAudioFilter> qovix::rtc::AudioFilterComposite::getAudioFilter("
      "const char *) const",
      this, "name: %s", name != nullptr ? name : "nullptr");
  if (name == nullptr) {
    commons::log(commons::kLogError, "%s: input name is nullptr when trying to get audio filter.",
                 kTag);
    return nullptr;
  }
  if (name[0] == '\0') {
    commons::log(commons::kLogError,
                 "%s: input name is empty string when trying to get audio filter.", kTag);
    return nullptr;
  }
  ::rtc::scoped_refptr<IAudioFilter> found;
  auto look_up = [&] {
    auto entry = filters_.find(name);
    if (entry != filters_.end()) found = entry->second;
  };
  // The map is read under a shared entry; while a change holds the gate the
  // lookup waits for it instead of failing.
  bool looked = false;
  {
    commons::MutexGateEntry entry(&gate_);
    if (entry.entered()) {
      look_up();
      looked = true;
    }
  }
  if (!looked) {
    std::lock_guard<commons::MutexGate> lock(gate_);
    look_up();
  }
  if (!found) {
    commons::log(commons::kLogWarning, "%s: failed to find the audio filter by name.", kTag);
  }
  return found;
}

bool AudioFilterComposite::adaptAudioFrame(const AudioPcmFrame& input, AudioPcmFrame& output) {
  if (!enabled_.load()) return false;
  const size_t count = static_cast<size_t>(input.numChannels) * input.samplesPerChannel;
  if (count > AudioPcmFrame::kMaxDataSizeSamples) {
    commons::log(commons::kLogError,
                 "%s: length in inAudioFrame > AudioPcmFrame::kMaxDataSizeSamples (3840).", kTag);
    return false;
  }
  commons::MutexGateEntry entry(&gate_);
  if (!entry.entered() || chain_.empty()) return false;
  output.captureTimestamp = input.captureTimestamp;
  output.samplesPerChannel = input.samplesPerChannel;
  output.sampleRateHz = input.sampleRateHz;
  output.numChannels = input.numChannels;
  output.bytesPerSample = input.bytesPerSample;
  std::memcpy(output.data, input.data, count * sizeof(int16_t));
  AudioPcmFrame scratch;
  for (const auto& filter : chain_) {
    if (!filter->isEnabled()) continue;
    scratch = AudioPcmFrame();
    if (!filter->adaptAudioFrame(output, scratch)) return false;
    std::memcpy(output.data, scratch.data, count * sizeof(int16_t));
  }
  return true;
}

}  // namespace rtc
}  // namespace qovix
