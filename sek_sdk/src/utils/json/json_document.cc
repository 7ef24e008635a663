#include "sek_sdk/src/utils/json/json_document.h"

#include <cjson/cJSON.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace qovix {
namespace commons {
namespace {

constexpr int kTypeMask = 0xFF;
constexpr size_t kMaxFileBytes = 65535;

int typeOf(const cJSON* item) { return item == nullptr ? cJSON_Invalid : (item->type & kTypeMask); }
bool isBoolItem(const cJSON* item) {
  return typeOf(item) == cJSON_True || typeOf(item) == cJSON_False;
}

// Numbers are read from the floating value, truncated toward zero, and only
// when the result fits the asked type (NaN fails every comparison).
bool toInt32(const cJSON* item, int32_t& out) {
  if (typeOf(item) != cJSON_Number) return false;
  double d = item->valuedouble;
  if (!(d > -2147483649.0 && d < 2147483648.0)) return false;
  out = static_cast<int32_t>(d);
  return true;
}

bool toUint32(const cJSON* item, uint32_t& out) {
  if (typeOf(item) != cJSON_Number) return false;
  double d = item->valuedouble;
  if (!(d > -1.0 && d < 4294967296.0)) return false;
  out = static_cast<uint32_t>(d);
  return true;
}

bool toDouble(const cJSON* item, double& out) {
  if (typeOf(item) != cJSON_Number) return false;
  out = item->valuedouble;
  return true;
}

const char* toText(const cJSON* item) {
  return typeOf(item) == cJSON_String ? item->valuestring : nullptr;
}

bool toBool(const cJSON* item, bool& out) {
  if (!isBoolItem(item)) return false;
  out = typeOf(item) == cJSON_True;
  return true;
}

// Sets both values of a number item. The integer value saturates like
// cJSON's own setter, but a NaN never reaches an int conversion.
void storeNumber(cJSON* item, double value) {
  item->valuedouble = value;
  if (value != value) {
    item->valueint = 0;
  } else if (value >= static_cast<double>(INT_MAX)) {
    item->valueint = INT_MAX;
  } else if (value <= static_cast<double>(INT_MIN)) {
    item->valueint = INT_MIN;
  } else {
    item->valueint = static_cast<int>(value);
  }
}

cJSON* newNumber(double value) {
  cJSON* item = cJSON_CreateNumber(0);
  if (item != nullptr) storeNumber(item, value);
  return item;
}

// Member names as cJSON matches them: ASCII letters without regard to
// case. Equal bytes, the common case, pass without folding; cJSON's own
// lookup folds both sides of every byte through the C library.
char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) {
      if (foldAscii(*a) != foldAscii(*b)) return false;
    } else if (*a == '\0') {
      return true;
    }
  }
}

bool isDetached(const cJSON* item) { return item->prev == nullptr && item->next == nullptr; }

// Whether `item` sits anywhere below `tree`; iterative, so deep trees cannot
// exhaust the stack.
bool treeContains(const cJSON* tree, const cJSON* item) {
  std::vector<const cJSON*> pending{tree->child};
  while (!pending.empty()) {
    const cJSON* node = pending.back();
    pending.pop_back();
    for (; node != nullptr; node = node->next) {
      if (node == item) return true;
      if (node->child != nullptr) pending.push_back(node->child);
    }
  }
  return false;
}

}  // namespace

JsonDocument::JsonDocument() = default;

JsonDocument::JsonDocument(const char* text) {
  if (text != nullptr && *text != '\0') root_ = cJSON_Parse(text);
}

JsonDocument::JsonDocument(const std::string& text) : JsonDocument(text.c_str()) {}

JsonDocument::JsonDocument(cJSON* item, bool owned) : root_(item), owned_(owned) {}

JsonDocument::JsonDocument(const JsonDocument& other)
    : root_(other.duplicateTree()), owned_(true) {}

JsonDocument::JsonDocument(JsonDocument&& other) noexcept
    : root_(other.root_), owned_(other.owned_) {
  other.root_ = nullptr;
  other.owned_ = false;
}

JsonDocument::~JsonDocument() {
  if (owned_ && root_ != nullptr) cJSON_Delete(root_);
}

JsonDocument& JsonDocument::copyAssign(const JsonDocument& other) {
  if (this == &other) return *this;
  // Copy first: `other` may be a view into the tree about to be freed.
  cJSON* copy = other.duplicateTree();
  replaceRoot(copy);
  return *this;
}

JsonDocument& JsonDocument::moveAssign(JsonDocument&& other) noexcept {
  if (this == &other) return *this;
  if (root_ != nullptr && root_ == other.root_) {
    owned_ = owned_ || other.owned_;
    other.root_ = nullptr;
    other.owned_ = false;
    return *this;
  }
  if (!other.owned_ && other.root_ != nullptr && owned_ && root_ != nullptr &&
      treeContains(root_, other.root_)) {
    // `doc = doc.getObject("x")`: the view would dangle once our tree is
    // freed, so keep a copy of the viewed item instead.
    cJSON* copy = cJSON_Duplicate(other.root_, 1);
    cJSON_Delete(root_);
    root_ = copy;
    owned_ = true;
    other.root_ = nullptr;
    return *this;
  }
  if (owned_ && root_ != nullptr) cJSON_Delete(root_);
  root_ = other.root_;
  owned_ = other.owned_;
  other.root_ = nullptr;
  other.owned_ = false;
  return *this;
}

bool JsonDocument::parse(const char* text) {
  replaceRoot(nullptr);
  if (text != nullptr && *text != '\0') root_ = cJSON_Parse(text);
  return root_ != nullptr;
}

bool JsonDocument::parse(const std::string& text) { return parse(text.c_str()); }

bool JsonDocument::parse(const char* data, size_t length) {
  replaceRoot(nullptr);
  if (data != nullptr && length > 0) root_ = cJSON_ParseWithLength(data, length);
  return root_ != nullptr;
}

bool JsonDocument::loadFile(const char* path) {
  if (path == nullptr) return false;
  std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(path, "rb"), &fclose);
  if (!file) return false;
  // One spare zero byte so that a file of the full size is still terminated.
  std::unique_ptr<char[]> buffer(new char[kMaxFileBytes + 1]());
  size_t got = fread(buffer.get(), 1, kMaxFileBytes, file.get());
  if (got == 0) return false;
  replaceRoot(nullptr);
  if (buffer[0] != '\0') root_ = cJSON_Parse(buffer.get());
  return root_ != nullptr;
}

void JsonDocument::reset(cJSON* item) { replaceRoot(item); }

cJSON* JsonDocument::release() {
  if (!owned_) return nullptr;
  cJSON* item = root_;
  root_ = nullptr;
  owned_ = false;
  return item;
}

cJSON* JsonDocument::duplicateTree() const {
  return root_ == nullptr ? nullptr : cJSON_Duplicate(root_, 1);
}

void JsonDocument::setObject() { replaceRoot(cJSON_CreateObject()); }
void JsonDocument::setArray() { replaceRoot(cJSON_CreateArray()); }

bool JsonDocument::isObject() const { return typeOf(root_) == cJSON_Object; }
bool JsonDocument::isArray() const { return typeOf(root_) == cJSON_Array; }
bool JsonDocument::isString() const { return typeOf(root_) == cJSON_String; }
bool JsonDocument::isNumber() const { return typeOf(root_) == cJSON_Number; }
bool JsonDocument::isBool() const { return isBoolItem(root_); }

std::string JsonDocument::toString(bool formatted) const {
  if (root_ == nullptr) return std::string();
  if (typeOf(root_) == cJSON_String) {
    return root_->valuestring == nullptr ? std::string() : std::string(root_->valuestring);
  }
  char* printed = formatted ? cJSON_Print(root_) : cJSON_PrintUnformatted(root_);
  if (printed == nullptr) return std::string();
  std::string text(printed);
  cJSON_free(printed);
  return text;
}

cJSON* JsonDocument::findMember(const char* name) const {
  if (name == nullptr || *name == '\0' || typeOf(root_) != cJSON_Object) return nullptr;
  // The first member of that name, as cJSON_GetObjectItem finds it.
  for (cJSON* child = root_->child; child != nullptr; child = child->next) {
    if (child->string != nullptr && sameName(child->string, name)) return child;
  }
  return nullptr;
}

cJSON* JsonDocument::getItem(const char* name) const { return findMember(name); }

JsonDocument JsonDocument::getObject(const char* name) const {
  cJSON* item = findMember(name);
  return JsonDocument(typeOf(item) == cJSON_Object ? item : nullptr, false);
}

JsonDocument JsonDocument::getArray(const char* name) const {
  cJSON* item = findMember(name);
  return JsonDocument(typeOf(item) == cJSON_Array ? item : nullptr, false);
}

int32_t JsonDocument::getInt(const char* name, int32_t defaultValue) const {
  int32_t value = defaultValue;
  return toInt32(findMember(name), value) ? value : defaultValue;
}

uint32_t JsonDocument::getUint(const char* name, uint32_t defaultValue) const {
  uint32_t value = defaultValue;
  return toUint32(findMember(name), value) ? value : defaultValue;
}

double JsonDocument::getDouble(const char* name, double defaultValue) const {
  double value = defaultValue;
  return toDouble(findMember(name), value) ? value : defaultValue;
}

const char* JsonDocument::getString(const char* name, const char* defaultValue) const {
  const char* text = toText(findMember(name));
  return text != nullptr ? text : defaultValue;
}

bool JsonDocument::getBool(const char* name, bool defaultValue) const {
  bool value = defaultValue;
  return toBool(findMember(name), value) ? value : defaultValue;
}

bool JsonDocument::tryGetInt(const char* name, int32_t& out) const {
  return toInt32(findMember(name), out);
}

bool JsonDocument::tryGetUint(const char* name, uint32_t& out) const {
  return toUint32(findMember(name), out);
}

bool JsonDocument::tryGetString(const char* name, std::string& out) const {
  const char* text = toText(findMember(name));
  if (text == nullptr) return false;
  out.assign(text);
  return true;
}

bool JsonDocument::tryGetBool(const char* name, bool& out) const {
  return toBool(findMember(name), out);
}

bool JsonDocument::hasString(const char* name) const { return toText(findMember(name)) != nullptr; }

bool JsonDocument::hasObject(const char* name) const {
  return typeOf(findMember(name)) == cJSON_Object;
}

bool JsonDocument::removeMember(const char* name) {
  cJSON* item = findMember(name);
  if (item == nullptr) return false;
  cJSON_Delete(cJSON_DetachItemViaPointer(root_, item));
  return true;
}

void JsonDocument::putMember(const char* name, cJSON* existing, cJSON* item) {
  if (item == nullptr) return;
  bool linked;
  if (existing != nullptr) {
    // The replacement carries the caller's spelling of the name.
    linked = cJSON_ReplaceItemInObject(root_, name, item) != 0;
  } else {
    linked = cJSON_AddItemToObject(root_, name, item) != 0;
  }
  if (!linked) cJSON_Delete(item);
}

void JsonDocument::setNumberMember(const char* name, double value) {
  if (name == nullptr || typeOf(root_) != cJSON_Object) return;
  cJSON* existing = findMember(name);
  if (typeOf(existing) == cJSON_Number) {
    storeNumber(existing, value);
    return;
  }
  putMember(name, existing, newNumber(value));
}

void JsonDocument::setInt(const char* name, int32_t value) { setNumberMember(name, value); }
void JsonDocument::setUint(const char* name, uint32_t value) { setNumberMember(name, value); }
void JsonDocument::setDouble(const char* name, double value) { setNumberMember(name, value); }

void JsonDocument::setBool(const char* name, bool value) {
  if (name == nullptr || typeOf(root_) != cJSON_Object) return;
  cJSON* existing = findMember(name);
  bool current;
  if (toBool(existing, current) && current == value) return;
  putMember(name, existing, cJSON_CreateBool(value));
}

void JsonDocument::setString(const char* name, const char* text) {
  if (name == nullptr || typeOf(root_) != cJSON_Object) return;
  cJSON* existing = findMember(name);
  if (text == nullptr) {
    if (existing != nullptr) cJSON_Delete(cJSON_DetachItemViaPointer(root_, existing));
    return;
  }
  putMember(name, existing, cJSON_CreateString(text));
}

void JsonDocument::setMember(const char* name, const JsonDocument& other) {
  setMember(name, other.root_);
}

void JsonDocument::setMember(const char* name, const cJSON* item) {
  if (name == nullptr || item == nullptr || typeOf(root_) != cJSON_Object) return;
  // Copy before looking up: `item` may be the very member being replaced.
  cJSON* copy = cJSON_Duplicate(item, 1);
  putMember(name, findMember(name), copy);
}

bool JsonDocument::addMember(const char* name, cJSON* item) {
  if (name == nullptr || item == nullptr || item == root_ || typeOf(root_) != cJSON_Object)
    return false;
  if (!isDetached(item)) return false;
  return cJSON_AddItemToObject(root_, name, item) != 0;
}

void JsonDocument::replaceRoot(cJSON* item) {
  if (owned_ && root_ != nullptr && root_ != item) cJSON_Delete(root_);
  root_ = item;
  owned_ = true;
}

void JsonDocument::setNumberRoot(double value) {
  if (typeOf(root_) == cJSON_Number) {
    storeNumber(root_, value);
    return;
  }
  replaceRoot(newNumber(value));
}

void JsonDocument::setInt(int32_t value) { setNumberRoot(value); }
void JsonDocument::setUint(uint32_t value) { setNumberRoot(value); }
void JsonDocument::setDouble(double value) { setNumberRoot(value); }

void JsonDocument::setBool(bool value) {
  if (isBoolItem(root_)) {
    root_->type = (root_->type & ~kTypeMask) | (value ? cJSON_True : cJSON_False);
    return;
  }
  replaceRoot(cJSON_CreateBool(value));
}

void JsonDocument::setString(const char* text) {
  if (text == nullptr) return;
  replaceRoot(cJSON_CreateString(text));
}

int JsonDocument::arraySize() const { return root_ == nullptr ? 0 : cJSON_GetArraySize(root_); }

const char* JsonDocument::stringAt(int index, const char* defaultValue) const {
  if (root_ == nullptr) return defaultValue;
  const char* text = toText(cJSON_GetArrayItem(root_, index < 0 ? 0 : index));
  return text != nullptr ? text : defaultValue;
}

bool JsonDocument::isStringAt(int index) const {
  return root_ != nullptr &&
         typeOf(cJSON_GetArrayItem(root_, index < 0 ? 0 : index)) == cJSON_String;
}

bool JsonDocument::isObjectAt(int index) const {
  return root_ != nullptr &&
         typeOf(cJSON_GetArrayItem(root_, index < 0 ? 0 : index)) == cJSON_Object;
}

bool JsonDocument::append(const char* text) {
  if (text == nullptr || typeOf(root_) != cJSON_Array) return false;
  cJSON* item = cJSON_CreateString(text);
  if (item == nullptr) return false;
  if (cJSON_AddItemToArray(root_, item) != 0) return true;
  cJSON_Delete(item);
  return false;
}

bool JsonDocument::appendNumber(uint32_t value) {
  if (typeOf(root_) != cJSON_Array) return false;
  cJSON* item = newNumber(value);
  if (item == nullptr) return false;
  if (cJSON_AddItemToArray(root_, item) != 0) return true;
  cJSON_Delete(item);
  return false;
}

bool JsonDocument::append(cJSON* item) {
  if (item == nullptr || item == root_ || typeOf(root_) != cJSON_Array || !isDetached(item))
    return false;
  return cJSON_AddItemToArray(root_, item) != 0;
}

JsonDocument JsonDocument::firstChild() const {
  return JsonDocument(root_ == nullptr ? nullptr : root_->child, false);
}

JsonDocument JsonDocument::next() const {
  return JsonDocument(root_ == nullptr ? nullptr : root_->next, false);
}

const char* JsonDocument::key() const { return root_ == nullptr ? nullptr : root_->string; }

int32_t JsonDocument::asInt(int32_t defaultValue) const {
  int32_t value = defaultValue;
  return toInt32(root_, value) ? value : defaultValue;
}

uint32_t JsonDocument::asUint(uint32_t defaultValue) const {
  uint32_t value = defaultValue;
  return toUint32(root_, value) ? value : defaultValue;
}

double JsonDocument::asDouble(double defaultValue) const {
  double value = defaultValue;
  return toDouble(root_, value) ? value : defaultValue;
}

const char* JsonDocument::asString(const char* defaultValue) const {
  const char* text = toText(root_);
  return text != nullptr ? text : defaultValue;
}

bool JsonDocument::asBool(bool defaultValue) const {
  bool value = defaultValue;
  return toBool(root_, value) ? value : defaultValue;
}

}  // namespace commons
}  // namespace qovix
