#ifndef SEK_SDK_PRIVATE_SRC_CALL_TYPES_SIGNAL_H_
#define SEK_SDK_PRIVATE_SRC_CALL_TYPES_SIGNAL_H_

// The call engine's signals: components raise and receive events through
// typed signals instead of calling each other. A `Signal<Args...>` keeps an
// ordered list of connections (subscriber, slot); a `SignalSubscriber` is the
// base of every object that connects, so that destroying either side ends the
// connections on both sides.
//
//   class Reporter : public SignalSubscriber {
//    public:
//     explicit Reporter(CallSignals& s) {
//       s.leaveChannel.connect(this, [this] { onLeave(); });
//     }
//   };
//   signals.leaveChannel.emit();  // every connected slot, in connection order
//
// Arguments are passed as the emitter gives them: values by value, records by
// const reference (a slot that needs a record later copies it).
//
// Re-entrancy: an emit walks the list as it stood when the outermost emit
// began. A slot may disconnect itself or others, destroy a subscriber, connect
// new slots or emit again: removed connections are skipped at once and freed
// when the outermost emit returns; new ones are called from the next emit.
// An emit allocates nothing unless its slots changed the list. A signal must
// not be destroyed by one of its own slots.
//
// Thread: the thread that built the signal (the major worker for the call
// engine) owns it; connect, disconnect and emit only there. An emit from
// another thread still runs but logs one error line per signal.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qovix {
namespace base {
class IParameter;
}  // namespace base

namespace rtc {

class SignalSubscriber;

// The untyped part of every signal: owner thread, emit depth and the
// subscribers' bookkeeping.
class SignalBase {
 public:
  SignalBase(const SignalBase&) = delete;
  SignalBase& operator=(const SignalBase&) = delete;

  // Ends every connection of `subscriber` on this signal.
  virtual void disconnect(SignalSubscriber* subscriber) = 0;
  // Appends a copy of every connection of `from`, bound to `to` (a different
  // subscriber).
  virtual void duplicate(SignalSubscriber* from, SignalSubscriber* to) = 0;
  // Ends every connection.
  virtual void disconnectAll() = 0;

  bool isEmitting() const { return (emitState_ & kDepthMask) != 0; }

 protected:
  SignalBase();
  virtual ~SignalBase();

  // Adds this signal to the subscriber's set (once) / removes it.
  void attach(SignalSubscriber* subscriber);
  void detach(SignalSubscriber* subscriber);
  void checkThread() {
    if (currentThreadToken() != owner_) reportForeignThread();
  }

  // The depth of the emits running (the low bits) and whether connections
  // were ended or added while one ran (kChanged): one word, so that the
  // outermost emit's end reads one value to know whether it must settle.
  static constexpr uint32_t kChanged = 0x80000000u;
  static constexpr uint32_t kDepthMask = ~kChanged;
  uint32_t emitState_ = 0;

 private:
  void reportForeignThread();

  // A value unique to each running thread, read without a call: every emit
  // checks it, and the thread id (pthread_self) is a call into the C
  // library. Where the compiler cannot read the thread pointer, the address
  // of a thread-local serves.
  static const void* currentThreadToken() {
#if defined(__has_builtin)
#if __has_builtin(__builtin_thread_pointer)
#define QOVIX_SIGNAL_THREAD_POINTER 1
    return __builtin_thread_pointer();
#endif
#endif
#ifndef QOVIX_SIGNAL_THREAD_POINTER
    static thread_local const char token = 0;
    return &token;
#endif
#undef QOVIX_SIGNAL_THREAD_POINTER
  }

  const void* owner_;
  bool foreignThreadReported_ = false;
};

template <typename... Args>
class Signal final : public SignalBase {
 public:
  using Slot = std::function<void(Args...)>;

  Signal() = default;
  ~Signal() override { disconnectAll(); }

  // Appends a connection; several slots of one subscriber are all called.
  // A null subscriber or an empty slot is ignored.
  void connect(SignalSubscriber* subscriber, Slot slot) {
    if (subscriber == nullptr || !slot) return;
    if (isEmitting()) {
      added_.push_back({std::move(slot), subscriber});
      emitState_ |= kChanged;
    } else {
      connections_.push_back({std::move(slot), subscriber});
    }
    attach(subscriber);
  }

  void emit(Args... args) {
    checkThread();
    ++emitState_;
    // Connections made during the emit go to added_ and ended ones are only
    // marked, so the list never moves under a running slot: its bounds are
    // read once.
    Connection* connection = connections_.data();
    Connection* const end = connection + connections_.size();
    for (; connection != end; ++connection) {
      if (connection->subscriber != nullptr) connection->slot(args...);
    }
    // Back at depth 0 with the change flag: the outermost emit ends.
    if (--emitState_ == kChanged) settle();
  }

  void disconnect(SignalSubscriber* subscriber) override {
    eraseFrom(added_, subscriber);
    if (isEmitting()) {
      // The slot may be running: only mark it.
      for (Connection& connection : connections_) {
        if (connection.subscriber == subscriber) {
          connection.subscriber = nullptr;
          emitState_ |= kChanged;
        }
      }
    } else {
      eraseFrom(connections_, subscriber);
    }
    detach(subscriber);
  }

  void duplicate(SignalSubscriber* from, SignalSubscriber* to) override {
    if (from == nullptr || to == nullptr || from == to) return;
    std::vector<Connection> copies;
    for (const std::vector<Connection>* list : {&connections_, &added_}) {
      for (const Connection& connection : *list) {
        if (connection.subscriber == from) copies.push_back({connection.slot, to});
      }
    }
    for (Connection& copy : copies) connect(to, std::move(copy.slot));
  }

  void disconnectAll() override {
    for (std::vector<Connection>* list : {&connections_, &added_}) {
      for (Connection& connection : *list) {
        if (connection.subscriber != nullptr) detach(connection.subscriber);
      }
    }
    added_.clear();
    if (isEmitting()) {
      for (Connection& connection : connections_) connection.subscriber = nullptr;
      emitState_ |= kChanged;
    } else {
      connections_.clear();
    }
  }

  // Live connections, those made during a running emit included.
  size_t connectionCount() const {
    size_t count = added_.size();
    for (const Connection& connection : connections_) count += connection.subscriber ? 1 : 0;
    return count;
  }

 private:
  // A connection ended during an emit keeps its slot (it may be running)
  // and loses its subscriber until the emit settles.
  struct Connection {
    Slot slot;
    SignalSubscriber* subscriber;
  };

  static void eraseFrom(std::vector<Connection>& list, SignalSubscriber* subscriber) {
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i].subscriber == subscriber) continue;
      if (kept != i) list[kept] = std::move(list[i]);
      ++kept;
    }
    list.resize(kept);
  }

  // After the outermost emit: frees ended connections, appends new ones.
  void settle() {
    emitState_ &= kDepthMask;
    size_t kept = 0;
    for (size_t i = 0; i < connections_.size(); ++i) {
      if (connections_[i].subscriber == nullptr) continue;
      if (kept != i) connections_[kept] = std::move(connections_[i]);
      ++kept;
    }
    connections_.resize(kept);
    for (Connection& connection : added_) connections_.push_back(std::move(connection));
    added_.clear();
  }

  std::vector<Connection> connections_;
  std::vector<Connection> added_;
};

// Base of every object that connects slots to signals. Its destruction ends
// all of its connections; it must not be destroyed on another thread than
// the signals' owner.
class SignalSubscriber {
 public:
  SignalSubscriber() = default;
  virtual ~SignalSubscriber();
  SignalSubscriber(const SignalSubscriber&) = delete;
  SignalSubscriber& operator=(const SignalSubscriber&) = delete;

  // Ends every connection of this subscriber now (for example at call end).
  void disconnectAllSignals();
  // Signals on which this subscriber has connections, each counted once.
  size_t connectedSignalCount() const { return signals_.size(); }
  bool isConnectedTo(const SignalBase* signal) const;

 private:
  friend class SignalBase;
  std::vector<SignalBase*> signals_;
};

// Base of an object that installs observers on parameter items (items hold
// one observer each rather than a connection list). It remembers every item
// it installed an observer on; clearObservedItems() and the destructor drop
// those observers (`IParameter::clearObserver`). An owner whose observed
// items are its own members must call clearObservedItems() in its destructor,
// before the items die.
//
// Thread: the items' thread (the major worker).
class ParameterSubscriber {
 public:
  ParameterSubscriber() = default;
  virtual ~ParameterSubscriber();
  ParameterSubscriber(const ParameterSubscriber&) = delete;
  ParameterSubscriber& operator=(const ParameterSubscriber&) = delete;

  void rememberObservedItem(base::IParameter* item);
  // Drops the observer of every remembered item, then forgets them.
  void clearObservedItems();
  bool isObserving(const base::IParameter* item) const;
  size_t observedItemCount() const { return items_.size(); }

 private:
  std::unordered_set<base::IParameter*> items_;
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_PRIVATE_SRC_CALL_TYPES_SIGNAL_H_
