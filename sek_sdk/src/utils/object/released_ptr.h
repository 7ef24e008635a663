#ifndef SEK_SDK_SRC_UTILS_OBJECT_RELEASED_PTR_H_
#define SEK_SDK_SRC_UTILS_OBJECT_RELEASED_PTR_H_

// An owning pointer to an object that is ended with its own release(): the
// objects handed across a boundary (strings, lists, iterators, helpers), so
// that the side that made them also frees them.
//
//   ReleasedPtr<IUserListIterator> it(list->begin());  // released on exit

#include <memory>

namespace qovix {
namespace commons {

struct ReleaseDeleter {
  template <typename T>
  void operator()(T* object) const {
    object->release();
  }
};

template <typename T>
using ReleasedPtr = std::unique_ptr<T, ReleaseDeleter>;

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_OBJECT_RELEASED_PTR_H_
