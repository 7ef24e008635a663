#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_ENGINE_SIGNAL_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_ENGINE_SIGNAL_H_

// Typed signals between media-engine objects. A source owns EngineSignal
// members; a receiver derives from EngineSlotReceiver and connects one of its
// member functions:
//
//   class Receiver : public rtc::EngineSlotReceiver {
//    public:
//     void OnClosed(int error);
//   };
//   rtc::EngineSignal<int> SignalClosed;
//   SignalClosed.Connect(&receiver, &Receiver::OnClosed);
//   SignalClosed.Emit(0);
//
// Either side may be destroyed first; each disconnects itself from the other.
// Emission is synchronous, on the emitting thread, in connection order; a slot
// may disconnect its own or another receiver during an emission.

#include <pthread.h>

#include <cstring>
#include <list>
#include <set>
#include <type_traits>

namespace rtc {

class EngineSignalBase;

// Receiver side; used on one thread at a time (its owner's).
class EngineSlotReceiver {
 public:
  EngineSlotReceiver() = default;
  // A copy is connected to every signal the original is connected to.
  EngineSlotReceiver(const EngineSlotReceiver& other);
  EngineSlotReceiver& operator=(const EngineSlotReceiver&) = delete;
  virtual ~EngineSlotReceiver();

  // Disconnects this receiver from every signal.
  void DisconnectAll();

 private:
  friend class EngineSignalBase;
  void OnConnect(EngineSignalBase* signal) { signals_.insert(signal); }
  void OnDisconnect(EngineSignalBase* signal) { signals_.erase(signal); }

  std::set<EngineSignalBase*> signals_;
};

// Lock of a signal: none for the single-threaded kind.
struct SingleThreadedSignalLock {
  void Lock() {}
  void Unlock() {}
};

// Lock of a signal whose connections change from other threads. Recursive, so
// that a slot may disconnect while the signal emits.
class LockingSignalLock {
 public:
  LockingSignalLock();
  ~LockingSignalLock();
  LockingSignalLock(const LockingSignalLock&) = delete;
  LockingSignalLock& operator=(const LockingSignalLock&) = delete;
  void Lock() { pthread_mutex_lock(&mutex_); }
  void Unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

// What a receiver needs of a signal, whatever its argument types.
class EngineSignalBase {
 public:
  // Removes the connections to `receiver` without telling it (it is clearing
  // its own set).
  virtual void DropReceiver(EngineSlotReceiver* receiver) = 0;
  // Connects `to` wherever `from` is connected.
  virtual void DuplicateReceiver(const EngineSlotReceiver* from, EngineSlotReceiver* to) = 0;

 protected:
  virtual ~EngineSignalBase() = default;
  static void NotifyConnect(EngineSlotReceiver* receiver, EngineSignalBase* signal) {
    receiver->OnConnect(signal);
  }
  static void NotifyDisconnect(EngineSlotReceiver* receiver, EngineSignalBase* signal) {
    receiver->OnDisconnect(signal);
  }
};

template <typename Lock, typename... Args>
class BasicEngineSignal : public EngineSignalBase {
 public:
  BasicEngineSignal() = default;
  BasicEngineSignal(const BasicEngineSignal&) = delete;
  BasicEngineSignal& operator=(const BasicEngineSignal&) = delete;
  ~BasicEngineSignal() override { DisconnectAll(); }

  // Connects `method` of `receiver`; connecting twice calls it twice.
  template <typename Receiver>
  void Connect(Receiver* receiver, void (Receiver::*method)(Args...)) {
    static_assert(std::is_base_of<EngineSlotReceiver, Receiver>::value,
                  "receivers derive from EngineSlotReceiver");
    static_assert(sizeof(method) <= kMethodStorage, "member function pointer too large");
    Connection connection;
    connection.thunk = &Thunk<Receiver>;
    connection.receiver = receiver;
    memcpy(connection.method, &method, sizeof(method));
    Guard guard(this);
    connections_.push_back(connection);
    NotifyConnect(receiver, this);
  }

  // Removes every connection to `receiver`.
  void Disconnect(EngineSlotReceiver* receiver) {
    Guard guard(this);
    if (Erase(receiver)) NotifyDisconnect(receiver, this);
  }

  void DisconnectAll() {
    Guard guard(this);
    while (!connections_.empty()) {
      EngineSlotReceiver* receiver = connections_.front().receiver;
      connections_.pop_front();
      NotifyDisconnect(receiver, this);
    }
    current_ = connections_.end();
  }

  void Emit(Args... args) {
    Guard guard(this);
    current_ = connections_.begin();
    while (current_ != connections_.end()) {
      const Connection connection = *current_;
      ++current_;
      connection.thunk(connection, args...);
    }
  }
  void operator()(Args... args) { Emit(args...); }

  bool IsConnected(const EngineSlotReceiver* receiver) const {
    for (const Connection& connection : connections_) {
      if (connection.receiver == receiver) return true;
    }
    return false;
  }
  size_t ConnectionCount() const { return connections_.size(); }

  void DropReceiver(EngineSlotReceiver* receiver) override {
    Guard guard(this);
    Erase(receiver);
  }

  void DuplicateReceiver(const EngineSlotReceiver* from, EngineSlotReceiver* to) override {
    Guard guard(this);
    bool duplicated = false;
    const size_t count = connections_.size();
    auto it = connections_.begin();
    for (size_t i = 0; i < count; ++i, ++it) {
      if (it->receiver != from) continue;
      Connection copy = *it;
      copy.receiver = to;
      connections_.push_back(copy);
      duplicated = true;
    }
    if (duplicated) NotifyConnect(to, this);
  }

 private:
  static constexpr size_t kMethodStorage = 16;

  struct Connection {
    void (*thunk)(const Connection& connection, Args... args);
    EngineSlotReceiver* receiver;
    alignas(void*) unsigned char method[kMethodStorage];
  };

  template <typename Receiver>
  static void Thunk(const Connection& connection, Args... args) {
    void (Receiver::*method)(Args...);
    memcpy(&method, connection.method, sizeof(method));
    (static_cast<Receiver*>(connection.receiver)->*method)(args...);
  }

  class Guard {
   public:
    explicit Guard(BasicEngineSignal* signal) : signal_(signal) { signal_->lock_.Lock(); }
    ~Guard() { signal_->lock_.Unlock(); }

   private:
    BasicEngineSignal* const signal_;
  };

  // Erases every connection to `receiver`, moving the emission position past
  // an erased node. Answers whether any was erased.
  bool Erase(EngineSlotReceiver* receiver) {
    bool erased = false;
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (it->receiver != receiver) {
        ++it;
        continue;
      }
      if (it == current_) ++current_;
      it = connections_.erase(it);
      erased = true;
    }
    return erased;
  }

  Lock lock_;
  std::list<Connection> connections_;
  typename std::list<Connection>::iterator current_ = connections_.end();
};

// Thread: its owner's only.
template <typename... Args>
using EngineSignal = BasicEngineSignal<SingleThreadedSignalLock, Args...>;
// Connections may change from other threads; emission holds the lock.
template <typename... Args>
using LockingEngineSignal = BasicEngineSignal<LockingSignalLock, Args...>;

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_ENGINE_SIGNAL_H_
