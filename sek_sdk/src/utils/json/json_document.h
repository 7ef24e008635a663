#ifndef SEK_SDK_SRC_UTILS_JSON_JSON_DOCUMENT_H_
#define SEK_SDK_SRC_UTILS_JSON_JSON_DOCUMENT_H_

// JSON for the SDK's parameters, reports and texts: JsonDocument over a cJSON
// tree. A document has no lock; it belongs to the thread using it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

struct cJSON;

namespace qovix {
namespace commons {

// The SDK's JSON value: a small handle over a cJSON tree.
//
// A document either owns its tree (an "owner": it frees the tree when it is
// destroyed or its root is replaced) or looks at an item of another tree (a
// "view": it never frees anything and must not outlive that tree).
// getObject(), getArray(), firstChild() and next() return views; copies are
// always deep and owning.
//
// Member names match the way cJSON matches them: ASCII letters compare
// without regard to case and the first match wins. A null name, a null root or
// a root of the wrong kind gives the caller's default (getters), false (tests
// and tryGet*) or nothing (setters). An empty name reads nothing; setters with
// an empty name append a member named "".
//
// Typed reads never report success for a value of another type, and integer
// reads refuse numbers that do not fit the asked type after truncation toward
// zero (for example 1e10 read as int, or -1 read as unsigned).
//
// Not thread-safe: a document and its tree belong to one thread at a time.
class JsonDocument {
 public:
  // {null root, owned}.
  JsonDocument();
  // Owned; parses `text` when it is neither null nor empty. A parse error
  // leaves the root null (see isValid()).
  explicit JsonDocument(const char* text);
  explicit JsonDocument(const std::string& text);
  // Wraps `item` with the given ownership.
  JsonDocument(cJSON* item, bool owned);
  // Deep copy, owned (also when `other` is a view).
  JsonDocument(const JsonDocument& other);
  // Takes the other's root and ownership; the other becomes {null, not owned}.
  JsonDocument(JsonDocument&& other) noexcept;
  JsonDocument& operator=(const JsonDocument& other) { return copyAssign(other); }
  JsonDocument& operator=(JsonDocument&& other) noexcept { return moveAssign(std::move(other)); }
  ~JsonDocument();

  JsonDocument& copyAssign(const JsonDocument& other);
  JsonDocument& moveAssign(JsonDocument&& other) noexcept;

  // Whole-document operations. parse() frees the own tree, becomes an owner
  // and parses; it answers isValid(). The (data, length) form takes bytes that
  // need not be NUL-terminated.
  bool parse(const char* text);
  bool parse(const std::string& text);
  bool parse(const char* data, size_t length);
  // Reads at most the first 65535 bytes of the file and parses them up to the
  // first NUL. False, with the document unchanged, when the file cannot be
  // opened or is empty; otherwise the old tree is dropped and the result is
  // whether something parsed.
  bool loadFile(const char* path);
  // Frees the own tree and takes `item` as owner.
  void reset(cJSON* item);
  // Owner: hands the tree to the caller and becomes {null, not owned}.
  // View: returns null and stays unchanged.
  cJSON* release();
  // A deep copy of the tree for the caller to own; null for a null root.
  cJSON* duplicateTree() const;
  // Root becomes a new empty object / array, owned.
  void setObject();
  void setArray();

  cJSON* root() const { return root_; }
  bool isOwned() const { return owned_; }
  bool isValid() const { return root_ != nullptr; }
  bool isObject() const;
  bool isArray() const;
  bool isString() const;
  bool isNumber() const;
  bool isBool() const;  // true for both true and false

  // Null root: "". String root: its raw text, without quotes or escapes.
  // Anything else is printed by cJSON, with line breaks and tabs when
  // `formatted` is set.
  std::string toString(bool formatted = false) const;

  // Members by name (root must be an object).
  cJSON* getItem(const char* name) const;
  JsonDocument getObject(const char* name) const;  // view, or null view
  JsonDocument getArray(const char* name) const;   // view, or null view
  int32_t getInt(const char* name, int32_t defaultValue) const;
  uint32_t getUint(const char* name, uint32_t defaultValue) const;
  double getDouble(const char* name, double defaultValue) const;
  // A pointer into the tree, valid while the member lives.
  const char* getString(const char* name, const char* defaultValue) const;
  bool getBool(const char* name, bool defaultValue) const;
  // Store the value and answer true; false with `out` unchanged otherwise
  // (no such member, wrong type, or a number that does not fit).
  bool tryGetInt(const char* name, int32_t& out) const;
  bool tryGetUint(const char* name, uint32_t& out) const;
  bool tryGetString(const char* name, std::string& out) const;
  bool tryGetBool(const char* name, bool& out) const;
  bool hasString(const char* name) const;
  bool hasObject(const char* name) const;
  // Detaches and frees the first matching member.
  bool removeMember(const char* name);

  // Setters by name, on an object root. A missing member is appended; an
  // existing number is changed in place by the number setters, and any other
  // existing member is replaced where it stands (taking the caller's letter
  // case). On a view, in-place changes reach the viewed tree.
  void setInt(const char* name, int32_t value);
  void setUint(const char* name, uint32_t value);
  void setDouble(const char* name, double value);
  // An existing member that already holds the same boolean is left alone.
  void setBool(const char* name, bool value);
  // A null text removes an existing member and adds nothing.
  void setString(const char* name, const char* text);
  // Sets a deep copy of the other tree; a null other tree changes nothing.
  void setMember(const char* name, const JsonDocument& other);
  void setMember(const char* name, const cJSON* item);
  // Appends `item` even when a member of that name exists. On success the
  // tree owns the item; on failure (null or non-object root, null name, or an
  // item that already sits in a tree) the caller keeps it.
  [[nodiscard]] bool addMember(const char* name, cJSON* item);

  // Whole-document setters. A number (or boolean) root is changed in place,
  // which on a view changes the viewed item; otherwise the root is replaced by
  // a new owned item (the old tree freed when owned, left to its tree when a
  // view). setString with a null text does nothing.
  void setInt(int32_t value);
  void setUint(uint32_t value);
  void setDouble(double value);
  void setBool(bool value);
  void setString(const char* text);

  // Arrays and iteration.
  int arraySize() const;  // children of the root; 0 for a null root
  // The text of the element at `index` (a negative index names the first);
  // the default when there is no such element or it is not a string.
  const char* stringAt(int index, const char* defaultValue) const;
  bool isStringAt(int index) const;
  bool isObjectAt(int index) const;
  // Appends to an array root; false for a null or non-array root.
  bool append(const char* text);
  bool appendNumber(uint32_t value);
  // On success the array owns `item`; on failure the caller keeps it.
  [[nodiscard]] bool append(cJSON* item);
  JsonDocument firstChild() const;  // view on the first member or element
  JsonDocument next() const;        // view on the root's next sibling
  const char* key() const;          // the root's member name, or null
  int32_t asInt(int32_t defaultValue) const;
  uint32_t asUint(uint32_t defaultValue) const;
  double asDouble(double defaultValue) const;
  const char* asString(const char* defaultValue) const;
  bool asBool(bool defaultValue) const;

 private:
  cJSON* findMember(const char* name) const;
  void replaceRoot(cJSON* item);
  // Replaces `existing` (a member of the root) by `item`, or appends `item`
  // when there is none. Frees `item` when it cannot be linked.
  void putMember(const char* name, cJSON* existing, cJSON* item);
  void setNumberMember(const char* name, double value);
  void setNumberRoot(double value);

  cJSON* root_ = nullptr;
  bool owned_ = true;
};

}  // namespace commons
}  // namespace qovix

#endif  // SEK_SDK_SRC_UTILS_JSON_JSON_DOCUMENT_H_
