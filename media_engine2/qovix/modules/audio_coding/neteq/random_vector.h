#ifndef MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_RANDOM_VECTOR_H_
#define MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_RANDOM_VECTOR_H_

// Pseudo-random noise for concealment: a walk through a fixed table of 256
// white-noise values. Used under the jitter buffer's lock.

#include <cstddef>
#include <cstdint>

namespace webrtc {

class RandomVector {
 public:
  static const int16_t kRandomTable[256];

  RandomVector() = default;
  RandomVector(const RandomVector&) = delete;
  RandomVector& operator=(const RandomVector&) = delete;

  void Reset();
  void Generate(size_t length, int16_t* output);
  void IncreaseSeedIncrement(int16_t increase_by);
  int16_t get_seed_increment() const { return seed_increment_; }
  void set_seed_increment(int16_t value) { seed_increment_ = value; }

 private:
  uint32_t seed_ = 777;
  int16_t seed_increment_ = 1;
};

}  // namespace webrtc

#endif  // MEDIA_ENGINE2_QOVIX_MODULES_AUDIO_CODING_NETEQ_RANDOM_VECTOR_H_
