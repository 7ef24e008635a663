#ifndef SEK_SDK_SRC_ENGINE_ADAPTER_BASE_OPTIONS_LAYERS_H_
#define SEK_SDK_SRC_ENGINE_ADAPTER_BASE_OPTIONS_LAYERS_H_

// Layered options: one record of optional fields per source and an
// effective record in which, field by field, the most important source that
// sets a field wins.
//
//   layers 0..6  settable, 0 the most important, 6 the defaults
//   layer 7      a copy of the effective record taken at construction
//   layer 8      the effective record: layers 6, 5, ..., 0 merged in that
//                order onto an empty record, then merged into layer 8
//
// Layers and the effective record only ever gain fields: setLayer() merges
// into a layer and the recomputed result is merged into layer 8, so a field
// once effective stays so with its last value.
//
// Not thread-safe: the owner serialises every call.

#include <cstdint>
#include <optional>

namespace qovix {
namespace rtc {

// The field operations the records' merge and changes are made of.
template <typename V>
inline void mergeOptionalField(std::optional<V>& destination, const std::optional<V>& source) {
  if (source.has_value()) destination = source;
}
// Present in `out` when present in `now` and absent or different in `before`
// (a NaN always counts as different).
template <typename V>
inline void changedOptionalField(std::optional<V>& out, const std::optional<V>& before,
                                 const std::optional<V>& now) {
  if (now.has_value() && !(before.has_value() && *before == *now)) out = now;
}

template <typename T>
class OptionsLayers {
 public:
  static constexpr int kSettableLayers = 7;
  static constexpr int kDefaultsLayer = 6;
  static constexpr int kInitialLayer = 7;
  static constexpr int kEffectiveLayer = 8;
  static constexpr int kLayerCount = 9;

  OptionsLayers() = default;
  virtual ~OptionsLayers() = default;
  OptionsLayers(const OptionsLayers&) = delete;
  OptionsLayers& operator=(const OptionsLayers&) = delete;

  // The plain holder knows no fields: no changes, and nothing merged.
  virtual T changes(const T& /*before*/, const T& /*now*/) const { return T(); }
  virtual bool merge(T* /*destination*/, const T& /*source*/) const { return false; }

  // Merges `record` into settable layer `layer` and recomputes the effective
  // record. Any other number is refused (false) and nothing changes.
  bool setLayer(int layer, const T& record) {
    if (static_cast<uint32_t>(layer) >= static_cast<uint32_t>(kSettableLayers)) return false;
    merge(&layers_[layer], record);
    return recompute();
  }

  // Merges layers 6..0 onto an empty record and that into layer 8; the
  // result of the last merge.
  bool recompute() { return merge(&layers_[kEffectiveLayer], mergedSettableLayers()); }

  T effective() const { return layers_[kEffectiveLayer]; }
  // Direct access for owners that merge or assign layers themselves; `layer`
  // 0..8.
  T& layer(int layer) { return layers_[layer]; }
  const T& layer(int layer) const { return layers_[layer]; }

 protected:
  // For the instances' constructors (merge() must already be theirs):
  // writes the defaults into layer 6, assigns the merged layers to layer 8
  // and copies layer 8 into layer 7.
  void initialize(const T& defaults) {
    layers_[kDefaultsLayer] = defaults;
    layers_[kEffectiveLayer] = mergedSettableLayers();
    layers_[kInitialLayer] = layers_[kEffectiveLayer];
  }

 private:
  T mergedSettableLayers() const {
    T merged;
    for (int layer = kDefaultsLayer; layer >= 0; --layer) merge(&merged, layers_[layer]);
    return merged;
  }

  T layers_[kLayerCount];
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_ENGINE_ADAPTER_BASE_OPTIONS_LAYERS_H_
