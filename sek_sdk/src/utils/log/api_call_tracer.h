#ifndef SEK_SDK_SRC_UTILS_LOG_API_CALL_TRACER_H_
#define SEK_SDK_SRC_UTILS_LOG_API_CALL_TRACER_H_

// The API trace. Every public entry point of the SDK and the kits, and every
// callback the SDK hands on to the application, traces itself as its first
// statement:
//
//   int LocalUserImpl::publishVideo(qovix_refptr<ILocalVideoTrack> track) {
//     QOVIX_API_TRACE(this, "track:%p", track.get());
//
// which writes one line to "qovixapi.log" (level kLogApiTrace):
//
//   (00000042):  LocalUserImpl::publishVideo(this:0x55d0c1a0, track:0x55d0c2b8)
//
// a process-wide sequence number (at least 8 digits), two spaces per traced
// call already running on this thread, the short 'Class::method' name, the
// object and the argument text, or "void" without one. The argument text goes
// through redactForLog() (secrets, URL queries, RTMP stream names) and is cut
// at 4 KiB.
//
// Without an open logger nothing is formatted; the sequence number and the
// nesting still move, so numbers in the log have gaps for untraced periods.
// Thread: any; nothing is locked.

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string_view>

namespace qovix {
namespace commons {

// The name of the application callback an event is routed to.
struct ApiCallbackTarget {
  const char* name;
};

// Thread: the traced call's, on its stack; neither copied nor moved.
class ApiCallTracer {
 public:
  // `pretty_function` is __PRETTY_FUNCTION__; `object` the object called
  // (null for a free function); `format` a printf format of the arguments,
  // or null when there are none.
  ApiCallTracer(const char* pretty_function, const void* object, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // The callback form: the name written is the short name, "->" and the
  // target ("MediaPlayerKitImpl::onMetaData->onMetaData").
  ApiCallTracer(const char* pretty_function, ApiCallbackTarget target, const void* object,
                const char* format, ...) __attribute__((format(printf, 5, 6)));
  // For entry points that can fire at a high rate: `calls` counts the entry
  // point's calls for the whole process. The first two are traced with their
  // arguments, the third with "... (ignore to avoid too many logs)", and
  // later ones not at all (no number, no nesting).
  ApiCallTracer(std::atomic<uint32_t>* calls, const char* pretty_function, const void* object,
                const char* format, ...) __attribute__((format(printf, 5, 6)));
  // The rate-limited callback form: the first `traced` calls counted in
  // `calls` are traced with their arguments, the next one with "...
  // (ignore to avoid too many logs)", later ones not at all.
  ApiCallTracer(std::atomic<uint32_t>* calls, uint32_t traced, const char* pretty_function,
                ApiCallbackTarget target, const void* object, const char* format, ...)
      __attribute__((format(printf, 7, 8)));
  // Closes the nesting level; writes nothing.
  ~ApiCallTracer();
  ApiCallTracer(const ApiCallTracer&) = delete;
  ApiCallTracer& operator=(const ApiCallTracer&) = delete;

  // False for a call the rate limit left untraced.
  bool active() const { return active_; }
  // The number this call drew (0 when not active).
  uint64_t sequence() const { return sequence_; }

  // 'Class::method' out of a pretty-function text: the part before the first
  // '(', from just after the second-to-last "::" on ("void A::B::C::d()" ->
  // "C::d"); with fewer than two "::" the whole part before '(' ("int foo");
  // a text without '(' as it is. A view into `pretty_function`.
  static std::string_view shortFunctionName(std::string_view pretty_function);
  // Writes one trace line for call `sequence` at nesting `depth` when the
  // logger is open; `arguments` (null or empty: "void") is redacted and cut.
  static void writeLine(uint64_t sequence, int depth, std::string_view name, const void* object,
                        const char* arguments);

  // The next call draws `next`.
  static void setNextSequenceForTesting(uint64_t next);
  // The calling thread's nesting depth.
  static int depthForTesting();

 private:
  void open(const char* pretty_function, const char* target, const void* object, const char* format,
            va_list args);
  // How a rate-limited call is traced: in full, with the ignore note (the
  // one after the limit) or not at all.
  enum class Limited { kFull, kNote, kNone };
  static Limited limitedCall(std::atomic<uint32_t>* calls, uint32_t traced);

  uint64_t sequence_ = 0;
  bool active_ = false;
};

}  // namespace commons
}  // namespace qovix

// The tracer of the enclosing entry point; `...` is a format and its values,
// or nullptr.
#define QOVIX_API_TRACE(object, ...) \
  ::qovix::commons::ApiCallTracer qovix_api_call_tracer_(__PRETTY_FUNCTION__, object, __VA_ARGS__)
// The same for an event handed on to the application callback `target`.
#define QOVIX_API_TRACE_CALLBACK(target, object, ...)     \
  ::qovix::commons::ApiCallTracer qovix_api_call_tracer_( \
      __PRETTY_FUNCTION__, ::qovix::commons::ApiCallbackTarget{target}, object, __VA_ARGS__)
// The rate-limited form for entry points that can fire at a high rate.
#define QOVIX_API_TRACE_LIMITED(object, ...)                                      \
  static std::atomic<uint32_t> qovix_api_trace_calls_{0};                         \
  ::qovix::commons::ApiCallTracer qovix_api_call_tracer_(&qovix_api_trace_calls_, \
                                                         __PRETTY_FUNCTION__, object, __VA_ARGS__)
// The same for a high-rate callback to `target`, the first `traced` calls
// counted in the std::atomic<uint32_t> `calls` traced in full.
#define QOVIX_API_TRACE_CALLBACK_LIMITED(calls, traced, target, object, ...)                   \
  ::qovix::commons::ApiCallTracer qovix_api_call_tracer_(                                      \
      calls, traced, __PRETTY_FUNCTION__, ::qovix::commons::ApiCallbackTarget{target}, object, \
      __VA_ARGS__)

#endif  // SEK_SDK_SRC_UTILS_LOG_API_CALL_TRACER_H_
