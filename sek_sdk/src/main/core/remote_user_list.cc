#include "sek_sdk/src/main/core/remote_user_list.h"

#include <utility>

namespace qovix {
namespace util {
namespace {

class StringObject : public IString {
 public:
  explicit StringObject(std::string text) : text_(std::move(text)) {}
  bool empty() const override { return text_.empty(); }
  const char* cStr() const override { return text_.c_str(); }
  const char* data() const override { return text_.data(); }
  size_t length() const override { return text_.size(); }
  IString* clone() const override { return new StringObject(text_); }
  void release() override { delete this; }

 private:
  std::string text_;
};

}  // namespace

IString* makeString(const std::string& text) { return new StringObject(text); }

AString& AString::operator=(const AString& o) {
  if (this != &o) reset(o.s_ != nullptr ? o.s_->clone() : nullptr);
  return *this;
}

}  // namespace util

namespace {

class UserListIterator : public IUserListIterator {
 public:
  explicit UserListIterator(const std::list<UserInfo>& entries)
      : entries_(entries), at_(entries.begin()) {}
  const UserInfo* current() override { return at_ != entries_.end() ? &*at_ : nullptr; }
  bool moveNext() override {
    if (at_ == entries_.end()) return false;
    ++at_;
    return at_ != entries_.end();
  }
  void release() override { delete this; }

 private:
  const std::list<UserInfo>& entries_;
  std::list<UserInfo>::const_iterator at_;
};

}  // namespace

UserList* UserList::create(const std::vector<Entry>& entries) {
  UserList* list = new UserList();
  for (const Entry& entry : entries) {
    UserInfo info;
    info.userId.reset(util::makeString(entry.userId));
    info.hasAudio = entry.hasAudio;
    info.hasVideo = entry.hasVideo;
    list->entries_.push_back(std::move(info));
  }
  return list;
}

IUserListIterator* UserList::begin() const { return new UserListIterator(entries_); }

void UserListHolder::reset(UserList* list, bool owns) {
  // The same list taken again is not released under its new holding.
  if (owned_.get() == list) (void)owned_.release();
  owned_.reset(owns ? list : nullptr);
  list_ = list;
  owns_ = owns;
}

}  // namespace qovix
