#ifndef SEK_SDK_SRC_UTILS_THREAD_INLINE_TASK_H_
#define SEK_SDK_SRC_UTILS_THREAD_INLINE_TASK_H_

// The callable a worker queues: a move-only function of no arguments that
// keeps a callable of up to kInlineBytes in place, so that posting a lambda
// of a few pointers, a shared pointer and a small record allocates nothing
// (std::function keeps only 16 bytes in place, and the posting thread's
// allocation is then freed on the worker, the allocator's slowest case).
// Larger callables go to the heap. Built from an empty std::function or a
// null function pointer, it is empty too.
//
//   InlineTask task = [record = std::move(record)] { deliver(record); };
//   if (task) task();

#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

namespace qovix {
namespace commons {

class InlineTask {
 public:
  // With the operations pointer in front, 96 bytes in all (88 in place on
  // 64-bit targets, 92 on 32-bit ones). Callables aligned beyond a pointer
  // (rare in tasks) go to the heap.
  static constexpr size_t kInlineBytes = 96 - sizeof(void*);
  static constexpr size_t kInlineAlign = alignof(void*);

  InlineTask() noexcept = default;
  // NOLINTNEXTLINE(google-explicit-constructor): stands where nullptr did
  InlineTask(std::nullptr_t) noexcept {}
  template <typename F, typename D = std::decay_t<F>,
            typename = std::enable_if_t<!std::is_same<D, InlineTask>::value &&
                                        !std::is_same<D, std::nullptr_t>::value &&
                                        std::is_invocable_r<void, D&>::value>>
  // NOLINTNEXTLINE(google-explicit-constructor): any callable converts, as to std::function
  InlineTask(F&& f) {
    assign(std::forward<F>(f));
  }
  InlineTask(InlineTask&& other) noexcept { takeFrom(other); }
  InlineTask& operator=(InlineTask&& other) noexcept {
    if (this != &other) {
      reset();
      takeFrom(other);
    }
    return *this;
  }
  InlineTask& operator=(std::nullptr_t) noexcept {
    reset();
    return *this;
  }
  template <typename F, typename D = std::decay_t<F>,
            typename = std::enable_if_t<!std::is_same<D, InlineTask>::value &&
                                        !std::is_same<D, std::nullptr_t>::value &&
                                        std::is_invocable_r<void, D&>::value>>
  InlineTask& operator=(F&& f) {
    reset();
    assign(std::forward<F>(f));
    return *this;
  }
  InlineTask(const InlineTask&) = delete;
  InlineTask& operator=(const InlineTask&) = delete;
  ~InlineTask() { reset(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }
  // Calls the callable; it must not be empty.
  void operator()() { ops_->invoke(storage_); }

  void reset() noexcept {
    if (ops_ != nullptr) {
      if (ops_->destroy != nullptr) ops_->destroy(storage_);
      ops_ = nullptr;
    }
  }
  // Makes a `D` from `args` as the callable, in place when it fits: what a
  // queue's node holds without the callable being built first and moved in.
  template <typename D, typename... Args>
  void emplace(Args&&... args) {
    static_assert(std::is_invocable_r<void, D&>::value, "a task is called without arguments");
    reset();
    if constexpr (fitsInPlace<D>()) {
      ::new (static_cast<void*>(storage_)) D(std::forward<Args>(args)...);
      ops_ = &InPlace<D>::kOps;
    } else {
      ::new (static_cast<void*>(storage_)) D*(new D(std::forward<Args>(args)...));
      ops_ = &OnHeap<D>::kOps;
    }
  }
  // Whether the callable lives in place (for tests).
  bool storedInPlace() const noexcept { return ops_ != nullptr && ops_->in_place; }

 private:
  struct Ops {
    void (*invoke)(void* storage);
    // Moves the callable from one storage to another and ends it in the
    // first; null when copying its bytes does that (`trivial_size` of them).
    void (*relocate)(void* from, void* to) noexcept;
    // Null when the callable needs no destruction.
    void (*destroy)(void* storage) noexcept;
    size_t trivial_size;
    bool in_place;
  };

  template <typename D>
  static constexpr bool fitsInPlace() {
    return sizeof(D) <= kInlineBytes && alignof(D) <= kInlineAlign &&
           std::is_nothrow_move_constructible<D>::value;
  }

  template <typename D>
  struct InPlace {
    static void invoke(void* storage) { (*static_cast<D*>(storage))(); }
    static void relocate(void* from, void* to) noexcept {
      D* source = static_cast<D*>(from);
      ::new (to) D(std::move(*source));
      source->~D();
    }
    static void destroy(void* storage) noexcept { static_cast<D*>(storage)->~D(); }
    // The common lambda of a few pointers and values moves as its bytes,
    // without a call.
    static constexpr bool kTrivial = std::is_trivially_copyable<D>::value;
    static constexpr Ops kOps{&invoke, kTrivial ? nullptr : &relocate,
                              std::is_trivially_destructible<D>::value ? nullptr : &destroy,
                              kTrivial ? sizeof(D) : 0, true};
  };

  template <typename D>
  struct OnHeap {
    static D*& held(void* storage) { return *static_cast<D**>(storage); }
    static void invoke(void* storage) { (*held(storage))(); }
    static void destroy(void* storage) noexcept { delete held(storage); }
    static constexpr Ops kOps{&invoke, nullptr, &destroy, sizeof(D*), false};
  };

  template <typename D>
  static bool isNull(const D&) {
    return false;
  }
  template <typename R, typename... A>
  static bool isNull(const std::function<R(A...)>& f) {
    return !f;
  }
  template <typename R, typename... A>
  static bool isNull(R (*f)(A...)) {
    return f == nullptr;
  }

  template <typename F>
  void assign(F&& f) {
    using D = std::decay_t<F>;
    if (isNull(f)) return;
    if constexpr (fitsInPlace<D>()) {
      ::new (static_cast<void*>(storage_)) D(std::forward<F>(f));
      ops_ = &InPlace<D>::kOps;
    } else {
      ::new (static_cast<void*>(storage_)) D*(new D(std::forward<F>(f)));
      ops_ = &OnHeap<D>::kOps;
    }
  }

  void takeFrom(InlineTask& other) noexcept {
    if (other.ops_ == nullptr) return;
    if (other.ops_->relocate != nullptr) {
      other.ops_->relocate(other.storage_, storage_);
    } else {
      std::memcpy(storage_, other.storage_, other.ops_->trivial_size);
    }
    ops_ = other.ops_;
    other.ops_ = nullptr;
  }

  const Ops* ops_ = nullptr;
  alignas(kInlineAlign) unsigned char storage_[kInlineBytes];
};

static_assert(sizeof(InlineTask) == 96, "the operations pointer and the storage, no padding");

// What fills an empty task in place (InlineTask::emplace(), as a rule): a
// post that takes one builds its task in the queue's node itself, where a
// task handed over would be moved there through every layer on the way.
// It refers to its callable, which must outlive it; it makes a non-empty
// task.
//
//   auto make = [&](InlineTask* into) { into->emplace<Event>(id, record); };
//   worker->asyncCallMade(QOVIX_FROM_HERE, InlineTaskMaker(make));
class InlineTaskMaker {
 public:
  template <typename F,
            typename = std::enable_if_t<!std::is_same<std::decay_t<F>, InlineTaskMaker>::value>>
  explicit InlineTaskMaker(const F& make) noexcept
      : make_(
            [](const void* context, InlineTask* into) { (*static_cast<const F*>(context))(into); }),
        context_(&make) {}

  void operator()(InlineTask* into) const { make_(context_, into); }

 private:
  void (*make_)(const void* context, InlineTask* into);
  const void* context_;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_THREAD_INLINE_TASK_H_
