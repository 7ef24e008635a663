#ifndef SEK_SDK_SRC_MAIN_CORE_REMOTE_USER_LIST_H_
#define SEK_SDK_SRC_MAIN_CORE_REMOTE_USER_LIST_H_

// What the remote-user queries of a connection hand to the engine layer:
// user records with an owned id text, the list of them with its iterator,
// the holder the list is returned in, and the uid/account record.
//
//   UserListHolder users;
//   if (connection.getRemoteUsers(users) == 0 && users.get() != nullptr) {
//     IUserListIterator* it = users->begin();
//     for (const UserInfo* user = it->current(); user != nullptr;
//          user = it->moveNext() ? it->current() : nullptr) { ... }
//     it->release();
//   }
//
// Objects handed out (strings, lists, iterators) are destroyed with their
// own release(), so that the side that made them frees them.
//
// Thread: any; an object is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "sek_sdk/src/utils/object/released_ptr.h"

namespace qovix {
namespace util {

// A text owned by the side that made it.
class IString {
 public:
  virtual bool empty() const = 0;
  virtual const char* cStr() const = 0;
  virtual const char* data() const = 0;
  virtual size_t length() const = 0;
  // A new object with the same text.
  virtual IString* clone() const = 0;
  virtual void release() = 0;

 protected:
  virtual ~IString() = default;
};

// A new string object holding `text`.
IString* makeString(const std::string& text);

// Owns one string object and releases it when it takes another or dies.
class AString {
 public:
  AString() = default;
  explicit AString(IString* s) : s_(s) {}
  AString(AString&& o) noexcept = default;
  AString& operator=(AString&& o) noexcept = default;
  AString(const AString& o) : s_(o.s_ != nullptr ? o.s_->clone() : nullptr) {}
  AString& operator=(const AString& o);

  void reset(IString* s) { s_.reset(s); }
  IString* get() const { return s_.get(); }
  IString* operator->() const { return s_.get(); }
  // "" without a string object.
  std::string str() const { return s_ != nullptr ? std::string(s_->data(), s_->length()) : ""; }

 private:
  commons::ReleasedPtr<IString> s_;
};

}  // namespace util

// One remote user.
struct UserInfo {
  util::AString userId;
  bool hasAudio = false;
  bool hasVideo = false;
};

class IUserListIterator {
 public:
  // The entry at the current position; null at the end.
  virtual const UserInfo* current() = 0;
  // Advances unless at the end; whether the new position is an entry.
  virtual bool moveNext() = 0;
  virtual void release() = 0;

 protected:
  virtual ~IUserListIterator() = default;
};

// The remote users of one query, in the peer manager's order.
class UserList {
 public:
  struct Entry {
    std::string userId;
    bool hasAudio = false;
    bool hasVideo = false;
  };
  // A new list; each id becomes a new string object.
  static UserList* create(const std::vector<Entry>& entries);

  // A new iterator at the first entry (release it).
  IUserListIterator* begin() const;
  uint32_t size() const { return static_cast<uint32_t>(entries_.size()); }
  void release() { delete this; }

 private:
  UserList() = default;
  ~UserList() = default;

  std::list<UserInfo> entries_;
};

// The result of getRemoteUsers: a list and whether this holder owns it.
class UserListHolder {
 public:
  UserListHolder() = default;
  UserListHolder(const UserListHolder&) = delete;
  UserListHolder& operator=(const UserListHolder&) = delete;

  // Releases an owned list, then keeps `list`.
  void reset(UserList* list, bool owns);
  UserList* get() const { return list_; }
  UserList* operator->() const { return list_; }
  bool owns() const { return owns_; }

 private:
  UserList* list_ = nullptr;
  bool owns_ = false;
  // `list_` when this holder owns it.
  commons::ReleasedPtr<UserList> owned_;
};

namespace rtc {

// The uid and account of one user.
struct UserInfo {
  static constexpr size_t kMaxAccountLength = 256;
  uint32_t uid = 0;
  // Zero-terminated.
  char userAccount[kMaxAccountLength] = {};
};

}  // namespace rtc
}  // namespace qovix

#endif  // SEK_SDK_SRC_MAIN_CORE_REMOTE_USER_LIST_H_
