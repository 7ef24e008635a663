#ifndef MEDIA_ENGINE2_WEBRTC_RTC_BASE_PHYSICAL_SOCKET_SERVER_H_
#define MEDIA_ENGINE2_WEBRTC_RTC_BASE_PHYSICAL_SOCKET_SERVER_H_

#include <sys/epoll.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "media_engine2/webrtc/rtc_base/mutex.h"
#include "media_engine2/webrtc/rtc_base/socket_server.h"

namespace rtc {

// Readiness events between the server and its dispatchers.
enum DispatcherEvent : uint32_t {
  DE_READ = 1,
  DE_WRITE = 2,
  DE_CONNECT = 4,
  DE_CLOSE = 8,
  DE_ACCEPT = 16,
};

// Something with a descriptor that the server waits on: a socket or one of
// the server's own pipes. Its events are delivered on the waiting thread.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual uint32_t GetRequestedEvents() = 0;
  virtual void OnPreEvent(uint32_t events) = 0;
  virtual void OnEvent(uint32_t events, int error) = 0;
  // -1 when there is none.
  virtual int GetDescriptor() = 0;
  virtual bool IsDescriptorClosed() = 0;
};

class SignalHandlerDispatcher;
class WakeUpDispatcher;

// The socket server over the operating system. Waits on its dispatchers'
// descriptors with epoll (poll or select when epoll is not available) and on
// a wake-up pipe. Events are delivered under the server's (recursive) lock,
// so a handler may add or remove dispatchers.
// Thread: the owning thread runs Wait(); Add/Remove/Update and WakeUp come
// from any thread.
class PhysicalSocketServer : public SocketServer {
 public:
  enum class Backend { kEpoll, kSelect };

  PhysicalSocketServer();
  // kSelect serves I/O without epoll, as when epoll cannot be created.
  explicit PhysicalSocketServer(Backend backend);
  ~PhysicalSocketServer() override;

  // A new server, owned by the caller.
  static std::unique_ptr<PhysicalSocketServer> CreateDefault();

  Socket* CreateSocket(int family, int type) override;
  Socket* CreateAsyncSocket(int family, int type) override;
  // A non-blocking socket over an accepted descriptor (owned by the caller);
  // null when it cannot be set up (the descriptor is then closed).
  virtual Socket* WrapSocket(int descriptor);

  bool Wait(int cms, bool process_io) override;
  void WakeUp() override;

  void Add(Dispatcher* dispatcher);
  void Remove(Dispatcher* dispatcher);
  // The dispatcher's requested events changed.
  void Update(Dispatcher* dispatcher);

  // Routes a POSIX signal to `handler`, called on this server's thread from
  // Wait(). SIG_DFL and SIG_IGN restore the default action or ignore it.
  virtual bool SetPosixSignalHandler(int signum, void (*handler)(int));

  bool uses_epoll() const { return epoll_fd_ != -1; }

 private:
  bool WaitEpoll(int cms);
  bool WaitPoll(int cms, Dispatcher* dispatcher);
  bool WaitSelect(int cms);

  void AddEpoll(Dispatcher* dispatcher);
  void RemoveEpoll(Dispatcher* dispatcher);
  void UpdateEpoll(Dispatcher* dispatcher);

  std::unique_ptr<SignalHandlerDispatcher> signal_dispatcher_;
  int epoll_fd_ = -1;
  std::vector<epoll_event> epoll_events_;
  std::set<Dispatcher*> dispatchers_;
  std::set<Dispatcher*> pending_add_dispatchers_;
  std::set<Dispatcher*> pending_remove_dispatchers_;
  bool processing_dispatchers_ = false;
  std::unique_ptr<WakeUpDispatcher> wakeup_dispatcher_;
  Mutex crit_;
  bool waiting_ = false;
};

}  // namespace rtc

#endif  // MEDIA_ENGINE2_WEBRTC_RTC_BASE_PHYSICAL_SOCKET_SERVER_H_
