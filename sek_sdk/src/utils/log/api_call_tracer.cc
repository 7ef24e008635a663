#include "sek_sdk/src/utils/log/api_call_tracer.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/log/log_redaction.h"
#include "sek_sdk/src/utils/log/logger.h"

namespace qovix {
namespace commons {
namespace {

// Never reset: the first traced call of the process draws 0.
std::atomic<uint64_t> g_sequence{0};
thread_local int t_depth = 0;

constexpr size_t kMaxArgumentText = 4096;
// Indentation beyond this depth would only be noise (and a runaway nesting
// must not make lines huge).
constexpr int kMaxIndentDepth = 64;
constexpr char kIgnoreText[] = "... (ignore to avoid too many logs)";

// The line under construction, reused by the thread's traced calls. A line
// written while another is being handed to the sinks on the same thread (a
// log subscriber that calls a traced entry point) uses a buffer of its own.
thread_local std::string t_line;
thread_local bool t_line_busy = false;

void buildLine(std::string* line, uint64_t sequence, int depth, std::string_view name,
               std::string_view target, const void* object, std::string_view arguments) {
  char number[32];
  int length =
      std::snprintf(number, sizeof(number), "(%.8llu):", static_cast<unsigned long long>(sequence));
  line->append(number, length > 0 ? static_cast<size_t>(length) : 0);
  if (depth > kMaxIndentDepth) depth = kMaxIndentDepth;
  if (depth > 0) line->append(static_cast<size_t>(2 * depth), ' ');
  line->push_back(' ');
  line->append(name);
  if (!target.empty()) line->append("->").append(target);
  char pointer[40];
  length = std::snprintf(pointer, sizeof(pointer), "(this:%p, ", object);
  line->append(pointer, length > 0 ? static_cast<size_t>(length) : 0);
  if (arguments.empty()) {
    line->append("void");
  } else {
    size_t start = line->size();
    redactForLog(arguments, line);
    if (line->size() - start > kMaxArgumentText) line->resize(start + kMaxArgumentText);
  }
  line->push_back(')');
}

void emitLine(uint64_t sequence, int depth, std::string_view name, std::string_view target,
              const void* object, std::string_view arguments) {
  std::string own;
  const bool reuse = !t_line_busy;
  std::string& line = reuse ? t_line : own;
  line.clear();
  t_line_busy = true;
  buildLine(&line, sequence, depth, name, target, object, arguments);
  logPreformatted(kLogApiTrace, line);
  if (reuse) {
    t_line_busy = false;
    // A rare huge line does not stay with the thread.
    if (line.capacity() > 2 * kMaxArgumentText) std::string().swap(line);
  }
}

}  // namespace

ApiCallTracer::ApiCallTracer(const char* pretty_function, const void* object, const char* format,
                             ...) {
  va_list args;
  va_start(args, format);
  open(pretty_function, nullptr, object, format, args);
  va_end(args);
}

ApiCallTracer::ApiCallTracer(const char* pretty_function, ApiCallbackTarget target,
                             const void* object, const char* format, ...) {
  va_list args;
  va_start(args, format);
  open(pretty_function, target.name != nullptr ? target.name : "", object, format, args);
  va_end(args);
}

ApiCallTracer::ApiCallTracer(std::atomic<uint32_t>* calls, const char* pretty_function,
                             const void* object, const char* format, ...) {
  // Checked before counting, so that the counter stops moving (and cannot
  // wrap) once the limit is reached.
  if (calls == nullptr || calls->load(std::memory_order_relaxed) >= 3) return;
  uint32_t call = calls->fetch_add(1, std::memory_order_relaxed);
  if (call >= 3) return;
  va_list args;
  va_start(args, format);
  open(pretty_function, nullptr, object, call == 2 ? kIgnoreText : format, args);
  va_end(args);
}

ApiCallTracer::~ApiCallTracer() {
  if (active_) --t_depth;
}

void ApiCallTracer::open(const char* pretty_function, const char* target, const void* object,
                         const char* format, va_list args) {
  active_ = true;
  sequence_ = g_sequence.fetch_add(1, std::memory_order_relaxed);
  if (logAccepts(kLogApiTrace)) {
    // Most argument texts fit the stack buffer; a longer one is formatted
    // again into one of its exact size, and cut only after the redaction,
    // so that the cut never leaves half a secret unrecognised.
    char stack_text[1024];
    std::vector<char> heap_text;
    std::string_view text;
    if (format != nullptr) {
      va_list copy;
      va_copy(copy, args);
      int length = std::vsnprintf(stack_text, sizeof(stack_text), format, copy);
      va_end(copy);
      if (length > 0 && static_cast<size_t>(length) < sizeof(stack_text)) {
        text = std::string_view(stack_text, static_cast<size_t>(length));
      } else if (length > 0) {
        heap_text.resize(static_cast<size_t>(length) + 1);
        va_copy(copy, args);
        int written = std::vsnprintf(heap_text.data(), heap_text.size(), format, copy);
        va_end(copy);
        if (written > 0) {
          text = std::string_view(heap_text.data(),
                                  std::min(static_cast<size_t>(written), heap_text.size() - 1));
        }
      }
    }
    std::string_view name = shortFunctionName(pretty_function != nullptr ? pretty_function : "");
    emitLine(sequence_, t_depth, name, target != nullptr ? target : "", object, text);
  }
  ++t_depth;
}

std::string_view ApiCallTracer::shortFunctionName(std::string_view pretty_function) {
  size_t paren = pretty_function.find('(');
  if (paren == std::string_view::npos) return pretty_function;
  std::string_view head = pretty_function.substr(0, paren);
  size_t last = head.size() < 2 ? std::string_view::npos : head.rfind("::");
  if (last == std::string_view::npos || last < 2) return head;
  size_t earlier = head.rfind("::", last - 2);
  if (earlier == std::string_view::npos) return head;
  return head.substr(earlier + 2);
}

void ApiCallTracer::writeLine(uint64_t sequence, int depth, std::string_view name,
                              const void* object, const char* arguments) {
  if (!logAccepts(kLogApiTrace)) return;
  emitLine(sequence, depth, name, "", object,
           arguments != nullptr ? std::string_view(arguments) : std::string_view());
}

void ApiCallTracer::setNextSequenceForTesting(uint64_t next) { g_sequence.store(next); }

int ApiCallTracer::depthForTesting() { return t_depth; }

}  // namespace commons
}  // namespace qovix
