#include "sek_sdk/src/utils/log/log_redaction.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace qovix {
namespace commons {
namespace {

constexpr char kHidden[] = "****";

// ASCII classes, independent of the locale.
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAlpha(char c) { return isLower(c) || isUpper(c); }
char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Characters of a name in "name:value" ("rtc.encryption.master_key"), by
// table: the scan looks at every character of every traced argument text.
constexpr std::array<bool, 256> makeNameTable() {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '.' || c == '-';
  }
  return table;
}
constexpr std::array<bool, 256> kNameChars = makeNameTable();
bool isNameChar(char c) { return kNameChars[static_cast<unsigned char>(c)]; }

// Where a bare value ends.
bool endsBareValue(char c) {
  switch (c) {
    case ',':
    case ';':
    case '&':
    case ')':
    case ']':
    case '}':
    case '|':
    case '<':
    case '>':
    case '"':
    case '\'':
      return true;
    default:
      return isSpace(c);
  }
}

// Where a URL ends inside its query or fragment, which may hold , ; and &
// (see url() for a , or ; that ends it).
bool endsUrlQuery(char c) {
  switch (c) {
    case '"':
    case '\'':
    case '<':
    case '>':
    case '`':
    case ')':
    case ']':
    case '{':
    case '}':
    case '|':
    case '\\':
    case '^':
      return true;
    default:
      return isSpace(c);
  }
}

// Where a URL ends before its query: also at , and ;.
bool endsUrlPath(char c) { return c == ',' || c == ';' || endsUrlQuery(c); }

bool equalsLower(std::string_view word, const char* lower) {
  for (char c : word) {
    if (toLower(c) != *lower++) return false;
  }
  return true;
}

// The kind of a secret named exactly `word` (any case). Dispatched on the
// length first: names are looked up for every "name:" of every traced call.
SecretKind lookUp(std::string_view word) {
  auto is = [word](const char* lower) { return equalsLower(word, lower); };
  switch (word.size()) {
    case 3:
      if (is("sid")) return SecretKind::kToken;
      if (is("key") || is("pwd")) return SecretKind::kKey;
      break;
    case 5:
      if (is("token") || is("appid")) return SecretKind::kToken;
      break;
    case 6:
      if (is("ticket")) return SecretKind::kToken;
      if (is("passwd") || is("secret")) return SecretKind::kKey;
      break;
    case 7:
      if (is("account")) return SecretKind::kToken;
      break;
    case 8:
      if (is("password")) return SecretKind::kKey;
      break;
    case 10:
      if (is("master_key")) return SecretKind::kKey;
      break;
    case 11:
      if (is("workertoken")) return SecretKind::kToken;
      break;
    case 14:
      if (is("lbeschannelkey")) return SecretKind::kKey;
      break;
    default:
      break;
  }
  return SecretKind::kNone;
}

// The start of the last camel-case hump of `word` ("userAccount" -> 4,
// "APIKey" -> 3), or 0.
size_t lastHump(std::string_view word) {
  for (size_t p = word.size(); p-- > 1;) {
    if (!isUpper(word[p])) continue;
    char before = word[p - 1];
    if (isLower(before) || isDigit(before)) return p;
    if (isUpper(before) && p + 1 < word.size() && isLower(word[p + 1])) return p;
  }
  return 0;
}

bool isRtmpScheme(std::string_view scheme) {
  return scheme.size() >= 4 && toLower(scheme[0]) == 'r' && toLower(scheme[1]) == 't' &&
         toLower(scheme[2]) == 'm' && toLower(scheme[3]) == 'p';
}

// Appends the mask of a secret's `value` of `kind` (not kNone).
void appendMask(SecretKind kind, std::string_view value, std::string* out) {
  if (kind == SecretKind::kToken && value.size() >= 8) {
    out->push_back(value.front());
    out->append(kHidden);
    out->push_back(value.back());
  } else {
    out->append(kHidden);
  }
}

// One pass over a text. Only a name followed by ':' or '=' (a secret's
// value, or a URL's scheme) can start a redaction, so the pass goes from one
// sign to the next (memchr's speed) and reads the name backwards from there.
// A name is a whole run of name characters, never reaching back into a value
// or URL already passed: those end at a character that is not a name's, so a
// name starts after one, at the text's start or where a quoted or bracketed
// value ended. What is not redacted is copied in as few pieces as possible:
// a text without secrets is appended whole, at its end.
class Redactor {
 public:
  Redactor(std::string_view text, std::string* out) : text_(text), out_(out) {}

  void run() {
    size_t colon = text_.find(':');
    size_t equals = text_.find('=');
    while (true) {
      const size_t sign = std::min(colon, equals);
      if (sign == std::string_view::npos) break;
      if (sign >= at_) atSign(sign);
      // Signs inside a value or URL just passed are skipped.
      const size_t from = std::max(at_, sign + 1);
      if (colon < from) colon = text_.find(':', from);
      if (equals < from) equals = text_.find('=', from);
    }
    flush(text_.size());
  }

 private:
  // The sign at `sign` (not before at_): the name before it, if any, with
  // its closing quote ("token": or \"token\":) and blanks between them.
  void atSign(size_t sign) {
    size_t end = sign;
    while (end > at_ && isSpace(text_[end - 1])) --end;
    if (end > at_ && !isNameChar(text_[end - 1])) {
      if (end - at_ >= 2 && (text_[end - 1] == '"' || text_[end - 1] == '\'') &&
          isNameChar(text_[end - 2])) {
        end -= 1;
      } else if (end - at_ >= 3 && text_[end - 1] == '"' && text_[end - 2] == '\\' &&
                 isNameChar(text_[end - 3])) {
        end -= 2;
      } else {
        return;
      }
    }
    if (end == at_) return;
    size_t start = end - 1;
    while (start > at_ && isNameChar(text_[start - 1])) --start;
    at_ = start;
    if (end == sign && isScheme(end)) {
      url(end);
    } else {
      name(end);
    }
  }

  // Copies the text up to `end` that is not copied yet.
  void flush(size_t end) {
    if (end > copied_) out_->append(text_.data() + copied_, end - copied_);
    copied_ = end;
  }

  // The text from `begin` to `end` leaves the output (a mask may follow).
  void drop(size_t begin, size_t end) {
    flush(begin);
    copied_ = end;
  }

  size_t skipSpaces(size_t p) const {
    while (p < text_.size() && isSpace(text_[p])) ++p;
    return p;
  }

  // Whether the name [at_, end) is the scheme of a URL: a letter first, no
  // '_', then "://".
  bool isScheme(size_t end) const {
    if (text_.size() - end < 3 || text_[end] != ':' || text_[end + 1] != '/' ||
        text_[end + 2] != '/' || !isAlpha(text_[at_])) {
      return false;
    }
    return text_.substr(at_, end - at_).find('_') == std::string_view::npos;
  }

  // The name [at_, end): kept, with its value masked when it is a secret's.
  void name(size_t end) {
    const size_t n = text_.size();
    // A closing quote of the name ("token": or \"token\":), then the sign.
    size_t p = end;
    if (p < n && (text_[p] == '"' || text_[p] == '\'')) {
      ++p;
    } else if (p + 1 < n && text_[p] == '\\' && text_[p + 1] == '"') {
      p += 2;
    }
    p = skipSpaces(p);
    SecretKind kind = SecretKind::kNone;
    if (p < n && (text_[p] == ':' || text_[p] == '=')) {
      kind = secretKindOfName(text_.substr(at_, end - at_));
    }
    if (kind == SecretKind::kNone) {
      at_ = end;
      return;
    }
    // After a quoted name, a bare or bracketed value is masked as a string,
    // escaped as the name is, so that JSON stays JSON.
    const char* quote = "";
    if (at_ > 0 && text_[at_ - 1] == '"') quote = at_ > 1 && text_[at_ - 2] == '\\' ? "\\\"" : "\"";
    at_ = skipSpaces(p + 1);
    this->value(kind, quote);
  }

  // The value of a secret at at_; `quote` is written around a mask that
  // replaces a bare or bracketed value.
  void value(SecretKind kind, const char* quote) {
    const size_t n = text_.size();
    if (at_ >= n) return;
    char c = text_[at_];
    if (c == '"' || c == '\'') {
      size_t end = at_ + 1;
      while (end < n && text_[end] != c) end += text_[end] == '\\' ? 2 : 1;
      if (end > n) end = n;
      // The quotes stay; what is between them is masked.
      drop(at_ + 1, end);
      appendMask(kind, text_.substr(at_ + 1, end - at_ - 1), out_);
      at_ = end < n ? end + 1 : n;
      return;
    }
    if (c == '\\' && at_ + 1 < n && text_[at_ + 1] == '"') {
      size_t end = text_.find("\\\"", at_ + 2);
      if (end == std::string_view::npos) end = n;
      drop(at_ + 2, end);
      appendMask(kind, text_.substr(at_ + 2, end - at_ - 2), out_);
      at_ = end < n ? end + 2 : n;
      return;
    }
    if (c == '{' || c == '[') {
      const size_t end = bracketEnd(at_);
      drop(at_, end);
      out_->append(quote).append(kHidden).append(quote);
      at_ = end;
      return;
    }
    size_t end = at_;
    while (end < n && !endsBareValue(text_[end])) ++end;
    if (end == at_) return;
    drop(at_, end);
    out_->append(quote);
    appendMask(kind, text_.substr(at_, end - at_), out_);
    out_->append(quote);
    at_ = end;
  }

  // Just past the bracket that closes the one at `open`, or the text's end.
  size_t bracketEnd(size_t open) const {
    const size_t n = text_.size();
    int depth = 0;
    for (size_t p = open; p < n; ++p) {
      char c = text_[p];
      if (c == '"') {
        for (++p; p < n && text_[p] != '"';) p += text_[p] == '\\' ? 2 : 1;
        if (p >= n) return n;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return p + 1;
      }
    }
    return n;
  }

  // The URL whose scheme is [at_, scheme_end): kept without its user part,
  // query and fragment, with an RTMP stream name masked.
  void url(size_t scheme_end) {
    const size_t n = text_.size();
    std::string_view scheme = text_.substr(at_, scheme_end - at_);
    const size_t authority_begin = scheme_end + 3;

    size_t authority_end = authority_begin;
    while (authority_end < n && !endsUrlPath(text_[authority_end]) && text_[authority_end] != '/' &&
           text_[authority_end] != '?' && text_[authority_end] != '#') {
      ++authority_end;
    }
    std::string_view authority = text_.substr(authority_begin, authority_end - authority_begin);
    size_t user_end = authority.rfind('@');
    if (user_end != std::string_view::npos) drop(authority_begin, authority_begin + user_end + 1);

    size_t path_end = authority_end;
    while (path_end < n && !endsUrlPath(text_[path_end]) && text_[path_end] != '?' &&
           text_[path_end] != '#') {
      ++path_end;
    }
    if (isRtmpScheme(scheme)) maskStreamName(authority_end, path_end);

    size_t end = path_end;
    if (end < n && (text_[end] == '?' || text_[end] == '#')) {
      // A , or ; inside a query belongs to it; one followed by a blank
      // separates what follows the URL ("url:%s, uid:%u").
      while (end < n && !endsUrlQuery(text_[end]) &&
             !((text_[end] == ',' || text_[end] == ';') &&
               (end + 1 == n || isSpace(text_[end + 1])))) {
        ++end;
      }
      drop(path_end, end);
    }
    at_ = end;
  }

  // The path [begin, end): "/app/stream" -> "/app/****"; a path of fewer
  // than two elements names no stream.
  void maskStreamName(size_t begin, size_t end) {
    size_t elements = 0;
    size_t last_begin = 0;
    size_t last_end = 0;
    for (size_t p = begin; p < end;) {
      if (text_[p] == '/') {
        ++p;
        continue;
      }
      size_t element_end = p;
      while (element_end < end && text_[element_end] != '/') ++element_end;
      ++elements;
      last_begin = p;
      last_end = element_end;
      p = element_end;
    }
    if (elements < 2) return;
    drop(last_begin, last_end);
    out_->append(kHidden);
  }

  const std::string_view text_;
  std::string* const out_;
  size_t at_ = 0;
  // text_[0, copied_) is in the output or was dropped from it.
  size_t copied_ = 0;
};

}  // namespace

std::string maskTokenForLog(const std::string& token) {
  if (token.size() < 8) return kHidden;
  return token.substr(0, 1) + kHidden + token.substr(token.size() - 1);
}

SecretKind secretKindOfName(std::string_view name) {
  // Every candidate word ends where the name ends, and every secret's name
  // ends in one of these letters: most names are turned away here.
  if (name.empty()) return SecretKind::kNone;
  char last_letter = toLower(name.back());
  if (last_letter != 'n' && last_letter != 't' && last_letter != 'd' && last_letter != 'y') {
    return SecretKind::kNone;
  }
  SecretKind kind = lookUp(name);
  if (kind != SecretKind::kNone) return kind;
  size_t start = name.size();
  while (start > 0 && name[start - 1] != '.' && name[start - 1] != '_' && name[start - 1] != '-') {
    --start;
  }
  std::string_view last = name.substr(start);
  if (start > 0) {
    kind = lookUp(last);
    if (kind != SecretKind::kNone) return kind;
  }
  size_t hump = lastHump(last);
  return hump == 0 ? SecretKind::kNone : lookUp(last.substr(hump));
}

std::string maskSecretValue(SecretKind kind, std::string_view value) {
  switch (kind) {
    case SecretKind::kToken:
      return maskTokenForLog(std::string(value));
    case SecretKind::kKey:
      return kHidden;
    case SecretKind::kNone:
      break;
  }
  return std::string(value);
}

void redactForLog(std::string_view text, std::string* out) {
  if (out == nullptr) return;
  // Before C++20 a reserve() below the capacity may shrink the string.
  size_t needed = out->size() + text.size() + 8;
  if (out->capacity() < needed) out->reserve(needed);
  Redactor(text, out).run();
}

std::string redactForLog(std::string_view text) {
  std::string out;
  redactForLog(text, &out);
  return out;
}

}  // namespace commons
}  // namespace qovix
