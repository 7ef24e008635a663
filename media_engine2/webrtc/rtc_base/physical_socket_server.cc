#include "media_engine2/webrtc/rtc_base/physical_socket_server.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "media_engine2/webrtc/rtc_base/checks.h"
#include "media_engine2/webrtc/rtc_base/logging.h"
#include "media_engine2/webrtc/rtc_base/physical_socket.h"
#include "media_engine2/webrtc/rtc_base/time_utils.h"

namespace rtc {

namespace {

constexpr size_t kInitialEpollEvents = 128;
constexpr size_t kMaxEpollEvents = 8192;
constexpr int kNumSignals = 128;

// The epoll interest of a set of requested events.
uint32_t EpollInterest(uint32_t requested) {
  uint32_t events = 0;
  if (requested & (DE_READ | DE_ACCEPT)) events |= EPOLLIN;
  if (requested & (DE_WRITE | DE_CONNECT)) events |= EPOLLOUT;
  return events;
}

// Turns readiness of one dispatcher's descriptor into its events.
void ProcessEvents(Dispatcher* dispatcher, bool readable, bool writable, bool check_error) {
  int error = 0;
  if (check_error) {
    socklen_t length = sizeof(error);
    if (getsockopt(dispatcher->GetDescriptor(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      error = 0;  // not a socket (a pipe): no pending error
    }
  }
  const uint32_t requested = dispatcher->GetRequestedEvents();
  uint32_t events = 0;
  if (readable) {
    if (requested & DE_ACCEPT) {
      events |= DE_ACCEPT;
    } else if (error != 0 || dispatcher->IsDescriptorClosed()) {
      events |= DE_CLOSE;
    } else {
      events |= DE_READ;
    }
  }
  if (writable) {
    if (requested & DE_CONNECT) {
      events |= error == 0 ? DE_CONNECT : DE_CLOSE;
    } else {
      events |= DE_WRITE;
    }
  }
  if (events != 0) {
    dispatcher->OnPreEvent(events);
    dispatcher->OnEvent(events, error);
  }
}

// Turns POSIX signals into bytes on a pipe, one per process. The signal
// handler only sets a flag and writes to the non-blocking pipe.
class SignalSelfPipe {
 public:
  static SignalSelfPipe* Instance() {
    static SignalSelfPipe* const kInstance = new SignalSelfPipe();
    return kInstance;
  }

  bool ok() const { return read_fd_ != -1; }
  int read_fd() const { return read_fd_; }

  // Inside the signal handler.
  void Raise(int signum) {
    if (signum < 0 || signum >= kNumSignals || write_fd_ == -1) return;
    received_[signum].store(1, std::memory_order_relaxed);
    const uint8_t byte = 0;
    const ssize_t ignored = write(write_fd_, &byte, 1);
    (void)ignored;
  }

  bool TakeReceived(int signum) {
    return received_[signum].exchange(0, std::memory_order_relaxed) != 0;
  }

 private:
  SignalSelfPipe() {
    int fds[2];
    if (pipe(fds) != 0) {
      RTC_LOG_ERRNO(LS_ERROR) << "pipe failed";
      return;
    }
    if (fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) RTC_LOG_ERRNO(LS_WARNING) << "fcntl #1 failed";
    if (fcntl(fds[1], F_SETFL, O_NONBLOCK) != 0) RTC_LOG_ERRNO(LS_WARNING) << "fcntl #2 failed";
    for (auto& flag : received_) flag.store(0, std::memory_order_relaxed);
    write_fd_ = fds[1];
    read_fd_ = fds[0];
  }

  int read_fd_ = -1;
  int write_fd_ = -1;
  std::atomic<uint8_t> received_[kNumSignals];
};

void GlobalSignalHandler(int signum) { SignalSelfPipe::Instance()->Raise(signum); }

bool InstallSignalAction(int signum, void (*handler)(int)) {
  struct sigaction action;
  memset(&action, 0, sizeof(action));
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(signum, &action, nullptr) != 0) {
    RTC_LOG_ERRNO(LS_ERROR) << "Couldn't set sigaction";
    return false;
  }
  return true;
}

}  // namespace

// The pipe that ends a Wait() early. Owned by its server.
class WakeUpDispatcher : public Dispatcher {
 public:
  explicit WakeUpDispatcher(PhysicalSocketServer* ss, bool* waiting) : ss_(ss), waiting_(waiting) {
    if (pipe2(fds_, O_CLOEXEC) != 0) {
      RTC_LOG_ERRNO(LS_ERROR) << "pipe failed";
      fds_[0] = fds_[1] = -1;
    }
    ss_->Add(this);
  }

  ~WakeUpDispatcher() override {
    ss_->Remove(this);
    if (fds_[0] != -1) close(fds_[0]);
    if (fds_[1] != -1) close(fds_[1]);
  }

  // Any thread. Writes at most one byte until the waiting thread reads it.
  virtual void Signal() {
    ScopedMutexLock lock(&mutex_);
    if (!signaled_ && fds_[1] != -1) {
      const uint8_t byte = 0;
      if (write(fds_[1], &byte, 1) == 1) signaled_ = true;
    }
  }

  uint32_t GetRequestedEvents() override { return DE_READ; }

  void OnPreEvent(uint32_t /*events*/) override {
    ScopedMutexLock lock(&mutex_);
    if (signaled_) {
      uint8_t bytes[4];
      const ssize_t ignored = read(fds_[0], bytes, sizeof(bytes));
      (void)ignored;
      signaled_ = false;
    }
  }

  void OnEvent(uint32_t /*events*/, int /*error*/) override { *waiting_ = false; }

  int GetDescriptor() override { return fds_[0]; }
  bool IsDescriptorClosed() override { return false; }

 private:
  PhysicalSocketServer* const ss_;
  bool* const waiting_;
  int fds_[2];
  Mutex mutex_;
  bool signaled_ = false;
};

// Serves the user handlers of POSIX signals on the server's thread.
class SignalHandlerDispatcher : public Dispatcher {
 public:
  explicit SignalHandlerDispatcher(PhysicalSocketServer* ss) : ss_(ss) { ss_->Add(this); }
  ~SignalHandlerDispatcher() override { ss_->Remove(this); }

  void SetHandler(int signum, void (*handler)(int)) { handlers_[signum] = handler; }
  void ClearHandler(int signum) { handlers_.erase(signum); }
  bool HasHandlers() const { return !handlers_.empty(); }

  uint32_t GetRequestedEvents() override { return DE_READ; }

  void OnPreEvent(uint32_t /*events*/) override {
    uint8_t bytes[16];
    const ssize_t count = read(SignalSelfPipe::Instance()->read_fd(), bytes, sizeof(bytes));
    if (count < 0) {
      RTC_LOG_ERRNO(LS_WARNING) << "Error in read()";
    } else if (count == 0) {
      RTC_LOG(LS_WARNING) << "Should have read at least one byte";
    }
  }

  void OnEvent(uint32_t /*events*/, int /*error*/) override {
    SignalSelfPipe* pipe = SignalSelfPipe::Instance();
    for (int signum = 0; signum < kNumSignals; ++signum) {
      if (!pipe->TakeReceived(signum)) continue;
      auto it = handlers_.find(signum);
      if (it == handlers_.end()) {
        RTC_LOG(LS_INFO) << "Received signal with no handler: " << signum;
      } else {
        (*it->second)(signum);
      }
    }
  }

  int GetDescriptor() override { return SignalSelfPipe::Instance()->read_fd(); }
  bool IsDescriptorClosed() override { return false; }

 private:
  PhysicalSocketServer* const ss_;
  std::map<int, void (*)(int)> handlers_;
};

PhysicalSocketServer::PhysicalSocketServer() : PhysicalSocketServer(Backend::kEpoll) {}

PhysicalSocketServer::PhysicalSocketServer(Backend backend) {
  if (backend == Backend::kEpoll) {
    epoll_fd_ = epoll_create(1024);
    if (epoll_fd_ == -1) {
      // The select path serves this server.
      RTC_LOG_ERRNO(LS_WARNING) << "epoll_create";
    }
  }
  wakeup_dispatcher_.reset(new WakeUpDispatcher(this, &waiting_));
}

PhysicalSocketServer::~PhysicalSocketServer() {
  signal_dispatcher_.reset();
  wakeup_dispatcher_.reset();
  if (epoll_fd_ != -1) close(epoll_fd_);
  // Sockets remove themselves before their server goes.
  RTC_DCHECK(dispatchers_.empty());
}

std::unique_ptr<PhysicalSocketServer> PhysicalSocketServer::CreateDefault() {
  return std::unique_ptr<PhysicalSocketServer>(new PhysicalSocketServer());
}

Socket* PhysicalSocketServer::CreateSocket(int family, int type) {
  PhysicalSocket* socket = new PhysicalSocket(this);
  if (socket->Create(family, type)) return socket;
  delete socket;
  return nullptr;
}

Socket* PhysicalSocketServer::CreateAsyncSocket(int family, int type) {
  DispatchedSocket* socket = new DispatchedSocket(this);
  if (socket->Create(family, type)) return socket;
  delete socket;
  return nullptr;
}

Socket* PhysicalSocketServer::WrapSocket(int descriptor) {
  DispatchedSocket* socket = new DispatchedSocket(descriptor, this);
  if (socket->Initialize()) return socket;
  delete socket;
  return nullptr;
}

void PhysicalSocketServer::WakeUp() { wakeup_dispatcher_->Signal(); }

void PhysicalSocketServer::Add(Dispatcher* dispatcher) {
  ScopedMutexLock lock(&crit_);
  if (processing_dispatchers_) {
    pending_add_dispatchers_.insert(dispatcher);
    pending_remove_dispatchers_.erase(dispatcher);
  } else {
    dispatchers_.insert(dispatcher);
  }
  if (epoll_fd_ != -1) AddEpoll(dispatcher);
}

void PhysicalSocketServer::Remove(Dispatcher* dispatcher) {
  ScopedMutexLock lock(&crit_);
  if (processing_dispatchers_) {
    if (pending_add_dispatchers_.erase(dispatcher) == 0 &&
        dispatchers_.find(dispatcher) == dispatchers_.end()) {
      RTC_LOG(LS_WARNING) << "PhysicalSocketServer asked to remove a unknown "
                          << "dispatcher, potentially from a duplicate call to Add.";
      return;
    }
    pending_remove_dispatchers_.insert(dispatcher);
  } else if (dispatchers_.erase(dispatcher) == 0) {
    RTC_LOG(LS_WARNING) << "PhysicalSocketServer asked to remove a unknown "
                        << "dispatcher, potentially from a duplicate call to Add.";
    return;
  }
  if (epoll_fd_ != -1) RemoveEpoll(dispatcher);
}

void PhysicalSocketServer::Update(Dispatcher* dispatcher) {
  if (epoll_fd_ == -1) return;
  ScopedMutexLock lock(&crit_);
  if (dispatchers_.find(dispatcher) == dispatchers_.end()) return;
  UpdateEpoll(dispatcher);
}

// epoll reports hang-up and error whatever the interest mask says, and a
// level-triggered hang-up would end every wait at once. So a dispatcher that
// wants no events is kept out of the epoll set until it wants some again.
void PhysicalSocketServer::AddEpoll(Dispatcher* dispatcher) {
  const int fd = dispatcher->GetDescriptor();
  if (fd == -1) return;
  epoll_event event = {};
  event.events = EpollInterest(dispatcher->GetRequestedEvents());
  if (event.events == 0) return;
  event.data.ptr = dispatcher;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) != 0) {
    RTC_LOG_ERRNO(LS_ERROR) << "epoll_ctl EPOLL_CTL_ADD";
  }
}

void PhysicalSocketServer::RemoveEpoll(Dispatcher* dispatcher) {
  const int fd = dispatcher->GetDescriptor();
  if (fd == -1) return;
  epoll_event event = {};
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, &event) != 0) {
    if (errno == ENOENT) {
      // Never registered (no wanted events) or already closed.
      RTC_LOG_ERRNO(LS_VERBOSE) << "epoll_ctl EPOLL_CTL_DEL";
    } else {
      RTC_LOG_ERRNO(LS_ERROR) << "epoll_ctl EPOLL_CTL_DEL";
    }
  }
}

void PhysicalSocketServer::UpdateEpoll(Dispatcher* dispatcher) {
  const int fd = dispatcher->GetDescriptor();
  if (fd == -1) return;
  epoll_event event = {};
  event.events = EpollInterest(dispatcher->GetRequestedEvents());
  event.data.ptr = dispatcher;
  if (event.events == 0) {
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, &event) != 0 && errno != ENOENT) {
      RTC_LOG_ERRNO(LS_ERROR) << "epoll_ctl EPOLL_CTL_DEL";
    }
    return;
  }
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, fd, &event) == 0) return;
  if (errno == ENOENT && epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &event) == 0) return;
  RTC_LOG_ERRNO(LS_ERROR) << "epoll_ctl EPOLL_CTL_MOD";
}

bool PhysicalSocketServer::Wait(int cms, bool process_io) {
  if (!process_io) return WaitPoll(cms, wakeup_dispatcher_.get());
  if (epoll_fd_ == -1) return WaitSelect(cms);
  return WaitEpoll(cms);
}

bool PhysicalSocketServer::WaitEpoll(int cms) {
  int64_t wait_ms = kForever;
  int64_t stop_ms = 0;
  if (cms != kForever) {
    wait_ms = cms;
    stop_ms = ClockMillisAfter(cms);
  }
  if (epoll_events_.empty()) epoll_events_.resize(kInitialEpollEvents);

  waiting_ = true;
  while (waiting_) {
    const int count = epoll_wait(epoll_fd_, epoll_events_.data(),
                                 static_cast<int>(epoll_events_.size()), static_cast<int>(wait_ms));
    if (count < 0) {
      if (errno != EINTR) {
        RTC_LOG_ERRNO(LS_ERROR) << "epoll";
        return false;
      }
    } else if (count == 0) {
      return true;
    } else {
      ScopedMutexLock lock(&crit_);
      for (int i = 0; i < count; ++i) {
        const epoll_event& event = epoll_events_[i];
        Dispatcher* dispatcher = static_cast<Dispatcher*>(event.data.ptr);
        // Removed by a handler earlier in this batch.
        if (dispatchers_.find(dispatcher) == dispatchers_.end()) continue;
        const bool readable = (event.events & (EPOLLIN | EPOLLPRI)) != 0;
        const bool writable = (event.events & EPOLLOUT) != 0;
        const bool check_error = (event.events & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0;
        ProcessEvents(dispatcher, readable, writable, check_error);
      }
    }

    if (static_cast<size_t>(count) == epoll_events_.size() &&
        epoll_events_.size() < kMaxEpollEvents) {
      epoll_events_.resize(std::max(epoll_events_.size() * 2, kMaxEpollEvents));
    }

    if (cms != kForever) {
      wait_ms = stop_ms - ClockNowMillis();
      if (wait_ms < 0) return true;
    }
  }
  return true;
}

bool PhysicalSocketServer::WaitPoll(int cms, Dispatcher* dispatcher) {
  int64_t wait_ms = kForever;
  int64_t stop_ms = 0;
  if (cms != kForever) {
    wait_ms = cms;
    stop_ms = ClockMillisAfter(cms);
  }

  pollfd fds = {};
  fds.fd = dispatcher->GetDescriptor();
  waiting_ = true;
  while (waiting_) {
    const uint32_t requested = dispatcher->GetRequestedEvents();
    fds.events = 0;
    if (requested & (DE_READ | DE_ACCEPT)) fds.events |= POLLIN;
    if (requested & (DE_WRITE | DE_CONNECT)) fds.events |= POLLOUT;
    fds.revents = 0;
    const int count = poll(&fds, 1, static_cast<int>(wait_ms));
    if (count < 0) {
      if (errno != EINTR) {
        RTC_LOG_ERRNO(LS_ERROR) << "poll";
        return false;
      }
    } else if (count == 0) {
      return true;
    } else {
      const bool readable = (fds.revents & (POLLIN | POLLPRI)) != 0;
      const bool writable = (fds.revents & POLLOUT) != 0;
      const bool check_error = (fds.revents & (POLLERR | POLLHUP | POLLRDHUP)) != 0;
      ProcessEvents(dispatcher, readable, writable, check_error);
    }

    if (cms != kForever) {
      wait_ms = stop_ms - ClockNowMillis();
      if (wait_ms < 0) return true;
    }
  }
  return true;
}

bool PhysicalSocketServer::WaitSelect(int cms) {
  timeval wait_time = {};
  timeval* wait_time_ptr = nullptr;
  timeval stop_time = {};
  if (cms != kForever) {
    wait_time.tv_sec = cms / 1000;
    wait_time.tv_usec = (cms % 1000) * 1000;
    wait_time_ptr = &wait_time;
    gettimeofday(&stop_time, nullptr);
    stop_time.tv_sec += wait_time.tv_sec;
    stop_time.tv_usec += wait_time.tv_usec;
    if (stop_time.tv_usec >= 1000000) {
      stop_time.tv_usec -= 1000000;
      stop_time.tv_sec += 1;
    }
  }

  // One entry per dispatcher waited on, in the set's (address) order.
  struct Entry {
    Dispatcher* dispatcher;
    int fd;
    bool want_read;
    bool want_write;
    bool readable;
    bool writable;
  };
  std::vector<Entry> entries;
  std::vector<pollfd> poll_fds;
  fd_set read_fds;
  fd_set write_fds;
  FD_ZERO(&read_fds);
  FD_ZERO(&write_fds);

  waiting_ = true;
  while (waiting_) {
    entries.clear();
    int highest = -1;
    bool beyond_fd_set = false;
    {
      ScopedMutexLock lock(&crit_);
      for (Dispatcher* dispatcher : dispatchers_) {
        const int fd = dispatcher->GetDescriptor();
        if (fd < 0) continue;
        const uint32_t requested = dispatcher->GetRequestedEvents();
        const bool want_read = (requested & (DE_READ | DE_ACCEPT)) != 0;
        const bool want_write = (requested & (DE_WRITE | DE_CONNECT)) != 0;
        if (!want_read && !want_write) continue;
        entries.push_back({dispatcher, fd, want_read, want_write, false, false});
        highest = std::max(highest, fd);
        if (fd >= FD_SETSIZE) beyond_fd_set = true;
      }
    }

    int count;
    const char* call;
    if (!beyond_fd_set) {
      // select names descriptors below FD_SETSIZE only.
      call = "select";
      for (const Entry& entry : entries) {
        if (entry.want_read) FD_SET(entry.fd, &read_fds);
        if (entry.want_write) FD_SET(entry.fd, &write_fds);
      }
      count = select(highest + 1, &read_fds, &write_fds, nullptr, wait_time_ptr);
      for (Entry& entry : entries) {
        if (count > 0) {
          entry.readable = entry.want_read && FD_ISSET(entry.fd, &read_fds);
          entry.writable = entry.want_write && FD_ISSET(entry.fd, &write_fds);
        }
        FD_CLR(entry.fd, &read_fds);
        FD_CLR(entry.fd, &write_fds);
      }
    } else {
      // A descriptor at or above FD_SETSIZE cannot go into an fd_set: poll
      // the same set, reading readiness the way select reports it.
      call = "poll";
      poll_fds.clear();
      for (const Entry& entry : entries) {
        pollfd fd = {};
        fd.fd = entry.fd;
        if (entry.want_read) fd.events |= POLLIN;
        if (entry.want_write) fd.events |= POLLOUT;
        poll_fds.push_back(fd);
      }
      int timeout = -1;
      if (wait_time_ptr != nullptr) {
        timeout = static_cast<int>(wait_time.tv_sec * 1000 + (wait_time.tv_usec + 999) / 1000);
      }
      count = poll(poll_fds.data(), poll_fds.size(), timeout);
      if (count > 0) {
        for (size_t i = 0; i < entries.size(); ++i) {
          const short revents = poll_fds[i].revents;
          entries[i].readable =
              entries[i].want_read && (revents & (POLLIN | POLLRDNORM | POLLHUP | POLLERR)) != 0;
          entries[i].writable =
              entries[i].want_write && (revents & (POLLOUT | POLLWRNORM | POLLERR)) != 0;
        }
      }
    }

    if (count < 0) {
      if (errno != EINTR) {
        RTC_LOG_ERRNO(LS_ERROR) << call;
        return false;
      }
    } else if (count == 0) {
      return true;
    } else {
      ScopedMutexLock lock(&crit_);
      processing_dispatchers_ = true;
      for (const Entry& entry : entries) {
        if (!entry.readable && !entry.writable) continue;
        Dispatcher* dispatcher = entry.dispatcher;
        // Skip dispatchers removed since the wait began (they may be gone)
        // and descriptors that changed under us.
        if (dispatchers_.find(dispatcher) == dispatchers_.end() ||
            pending_remove_dispatchers_.count(dispatcher) != 0 ||
            dispatcher->GetDescriptor() != entry.fd) {
          continue;
        }
        ProcessEvents(dispatcher, entry.readable, entry.writable, true);
      }
      processing_dispatchers_ = false;
      for (Dispatcher* dispatcher : pending_add_dispatchers_) dispatchers_.insert(dispatcher);
      for (Dispatcher* dispatcher : pending_remove_dispatchers_) dispatchers_.erase(dispatcher);
      pending_add_dispatchers_.clear();
      pending_remove_dispatchers_.clear();
    }

    if (wait_time_ptr != nullptr) {
      timeval now;
      gettimeofday(&now, nullptr);
      if (now.tv_sec > stop_time.tv_sec ||
          (now.tv_sec == stop_time.tv_sec && now.tv_usec >= stop_time.tv_usec)) {
        wait_time.tv_sec = 0;
        wait_time.tv_usec = 0;
      } else {
        wait_time.tv_sec = stop_time.tv_sec - now.tv_sec;
        wait_time.tv_usec = stop_time.tv_usec - now.tv_usec;
        if (wait_time.tv_usec < 0) {
          wait_time.tv_usec += 1000000;
          wait_time.tv_sec -= 1;
        }
      }
    }
  }
  return true;
}

bool PhysicalSocketServer::SetPosixSignalHandler(int signum, void (*handler)(int)) {
  if (handler == SIG_DFL || handler == SIG_IGN) {
    if (!InstallSignalAction(signum, handler)) return false;
    if (signal_dispatcher_) {
      signal_dispatcher_->ClearHandler(signum);
      if (!signal_dispatcher_->HasHandlers()) signal_dispatcher_.reset();
    }
    return true;
  }
  // Without its pipe no signal could reach this server.
  if (!SignalSelfPipe::Instance()->ok()) return false;
  if (!signal_dispatcher_) signal_dispatcher_.reset(new SignalHandlerDispatcher(this));
  signal_dispatcher_->SetHandler(signum, handler);
  return InstallSignalAction(signum, &GlobalSignalHandler);
}

}  // namespace rtc
