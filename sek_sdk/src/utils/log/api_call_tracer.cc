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

// How clang names an unnamed namespace inside a function's signature; its
// parenthesis is not the one that opens the argument list.
constexpr char kAnonymousNamespace[] = "(anonymous namespace)";
constexpr size_t kAnonymousNamespaceLength = sizeof(kAnonymousNamespace) - 1;

// The parenthesis that opens the argument list of `pretty`, or null.
const char* argumentsParen(const char* pretty) {
  const char* paren = std::strchr(pretty, '(');
  while (paren != nullptr &&
         std::strncmp(paren, kAnonymousNamespace, kAnonymousNamespaceLength) == 0) {
    paren = std::strchr(paren + kAnonymousNamespaceLength, '(');
  }
  return paren;
}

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

// Writes "(%.8llu):" as printf does, without printf's cost per call.
char* writeSequence(char* at, uint64_t sequence) {
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + sequence % 10);
    sequence /= 10;
  } while (sequence != 0);
  *at++ = '(';
  for (size_t pad = count; pad < 8; ++pad) *at++ = '0';
  while (count > 0) *at++ = digits[--count];
  *at++ = ')';
  *at++ = ':';
  return at;
}

// Writes "%p" as glibc does: "(nil)", or "0x" and lower-case hex digits.
char* writePointer(char* at, const void* object) {
  if (object == nullptr) {
    for (char c : std::string_view("(nil)")) *at++ = c;
    return at;
  }
  auto value = reinterpret_cast<uintptr_t>(object);
  char digits[2 * sizeof(uintptr_t)];
  size_t count = 0;
  do {
    digits[count++] = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  } while (value != 0);
  *at++ = '0';
  *at++ = 'x';
  while (count > 0) *at++ = digits[--count];
  return at;
}

// Appends the text `from` at `at`.
char* writeText(char* at, std::string_view from) {
  std::memcpy(at, from.data(), from.size());
  return at + from.size();
}

// The line "(%.8llu):%s %s(this:%p, %s)" of the sequence number, the
// indentation, the name, the object and the argument text. The part before
// the argument text is put together on the stack and appended at once.
void buildLine(std::string* line, uint64_t sequence, int depth, std::string_view name,
               std::string_view target, const void* object, std::string_view arguments) {
  if (depth > kMaxIndentDepth) depth = kMaxIndentDepth;
  if (depth < 0) depth = 0;
  // Sequence and indentation: at most 2 + 20 + 2 + 2 * kMaxIndentDepth + 1
  // bytes; "(this:", the object and ", ": at most 6 + 18 + 2.
  constexpr size_t kFixedRoom = 32 + 2 * kMaxIndentDepth + 32;
  const size_t names = name.size() + (target.empty() ? 0 : 2 + target.size());
  char head[kFixedRoom + 256];
  const bool whole = names <= sizeof(head) - kFixedRoom;
  char* at = writeSequence(head, sequence);
  std::memset(at, ' ', static_cast<size_t>(2 * depth) + 1);
  at += 2 * depth + 1;
  if (whole) {
    at = writeText(at, name);
    if (!target.empty()) at = writeText(writeText(at, "->"), target);
  } else {
    line->append(head, static_cast<size_t>(at - head));
    line->append(name);
    if (!target.empty()) line->append("->").append(target);
    at = head;
  }
  at = writeText(at, "(this:");
  at = writePointer(at, object);
  *at++ = ',';
  *at++ = ' ';
  line->append(head, static_cast<size_t>(at - head));
  if (arguments.empty()) {
    line->append("void)");
    return;
  }
  size_t start = line->size();
  redactForLog(arguments, line);
  if (line->size() - start > kMaxArgumentText) line->resize(start + kMaxArgumentText);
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

ApiCallTracer::Limited ApiCallTracer::limitedCall(std::atomic<uint32_t>* calls, uint32_t traced) {
  // Checked before counting, so that the counter stops moving (and cannot
  // wrap) once the limit is reached.
  if (calls == nullptr || calls->load(std::memory_order_relaxed) > traced) return Limited::kNone;
  const uint32_t call = calls->fetch_add(1, std::memory_order_relaxed);
  if (call > traced) return Limited::kNone;
  return call == traced ? Limited::kNote : Limited::kFull;
}

ApiCallTracer::ApiCallTracer(std::atomic<uint32_t>* calls, const char* pretty_function,
                             const void* object, const char* format, ...) {
  const Limited call = limitedCall(calls, 2);
  if (call == Limited::kNone) return;
  va_list args;
  va_start(args, format);
  open(pretty_function, nullptr, object, call == Limited::kNote ? kIgnoreText : format, args);
  va_end(args);
}

ApiCallTracer::ApiCallTracer(std::atomic<uint32_t>* calls, uint32_t traced,
                             const char* pretty_function, ApiCallbackTarget target,
                             const void* object, const char* format, ...) {
  const Limited call = limitedCall(calls, traced);
  if (call == Limited::kNone) return;
  va_list args;
  va_start(args, format);
  open(pretty_function, target.name != nullptr ? target.name : "", object,
       call == Limited::kNote ? kIgnoreText : format, args);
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
    // Only the text before the first '(' is looked at: no need to measure
    // the whole signature.
    const char* pretty = pretty_function != nullptr ? pretty_function : "";
    const char* paren = argumentsParen(pretty);
    std::string_view name = shortFunctionName(
        paren != nullptr ? std::string_view(pretty, static_cast<size_t>(paren - pretty) + 1)
                         : std::string_view(pretty));
    emitLine(sequence_, t_depth, name, target != nullptr ? target : "", object, text);
  }
  ++t_depth;
}

std::string_view ApiCallTracer::shortFunctionName(std::string_view pretty_function) {
  size_t paren = pretty_function.find('(');
  while (paren != std::string_view::npos &&
         pretty_function.compare(paren, kAnonymousNamespaceLength, kAnonymousNamespace) == 0) {
    paren = pretty_function.find('(', paren + kAnonymousNamespaceLength);
  }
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
