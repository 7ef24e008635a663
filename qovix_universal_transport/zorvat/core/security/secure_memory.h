#ifndef QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_SECURE_MEMORY_H_
#define QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_SECURE_MEMORY_H_

// Wiping of keys, secrets and their intermediates once they are no longer
// needed: the writes are never optimised away.

#include <cstddef>
#include <string>

namespace qovix {
namespace zorvat {

void WipeMemory(void* data, size_t length);

// Wipes the string's bytes, then empties it.
void WipeString(std::string* text);

// Wipes a fixed-size object (an array or a context struct) when it goes out
// of scope, however the scope is left.
template <typename T>
class ScopedWipe {
 public:
  explicit ScopedWipe(T& object) : object_(object) {}
  ~ScopedWipe() { WipeMemory(&object_, sizeof(T)); }
  ScopedWipe(const ScopedWipe&) = delete;
  ScopedWipe& operator=(const ScopedWipe&) = delete;

 private:
  T& object_;
};

}  // namespace zorvat
}  // namespace qovix

#endif  // QOVIX_UNIVERSAL_TRANSPORT_ZORVAT_CORE_SECURITY_SECURE_MEMORY_H_
