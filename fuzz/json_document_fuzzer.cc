// Feeds arbitrary bytes to JsonDocument: parse, print both ways, walk the
// tree with every typed reader, edit it, and check that printing is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sek_sdk/src/utils/json/json_document.h"

namespace {

using qovix::commons::JsonDocument;

// Reads every member and element up to a small depth; returns how many it saw.
size_t walk(const JsonDocument& node, int depth) {
  size_t seen = 0;
  for (JsonDocument it = node.firstChild(); it.isValid() && seen < 4096; it = it.next()) {
    ++seen;
    const char* key = it.key();
    (void)it.asInt(0);
    (void)it.asUint(0);
    (void)it.asDouble(0);
    (void)it.asString(nullptr);
    (void)it.asBool(false);
    if (key != nullptr) {
      int32_t i;
      uint32_t u;
      bool b;
      std::string s;
      (void)node.getInt(key, 0);
      (void)node.getUint(key, 0);
      (void)node.getDouble(key, 0);
      (void)node.getString(key, "");
      (void)node.getBool(key, false);
      (void)node.tryGetInt(key, i);
      (void)node.tryGetUint(key, u);
      (void)node.tryGetBool(key, b);
      (void)node.tryGetString(key, s);
      (void)node.hasObject(key);
      (void)node.getArray(key).arraySize();
    }
    if (depth < 8) seen += walk(it, depth + 1);
  }
  int size = node.arraySize();
  (void)node.stringAt(size - 1, nullptr);
  (void)node.isStringAt(size);
  (void)node.isObjectAt(-1);
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  JsonDocument doc;
  doc.parse(reinterpret_cast<const char*>(data), size);
  // The NUL-terminated path must agree with the length-bounded one whenever
  // the bytes hold no NUL.
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') == std::string::npos && JsonDocument(text).isValid() != doc.isValid())
    abort();
  if (!doc.isValid()) return 0;

  std::string compact = doc.toString(false);
  (void)doc.toString(true);
  walk(doc, 0);

  if (!doc.isString()) {
    // What was printed parses back to the same text.
    JsonDocument again(compact);
    if (!again.isValid() || again.toString(false) != compact) abort();
  }

  JsonDocument copy(doc);
  if (copy.toString(false) != compact) abort();
  JsonDocument first = copy.firstChild();
  if (first.isValid() && first.key() != nullptr) {
    std::string key = first.key();
    copy.setInt(key.c_str(), 1);
    copy.setString(key.c_str(), "x");
    copy.setBool(key.c_str(), true);
    copy.setMember(key.c_str(), doc);
    copy.removeMember(key.c_str());
  }
  copy = copy.firstChild();
  (void)copy.toString(false);
  return 0;
}
