#include "sek_sdk_private/src/call_engine/packet_encryption/replay_window.h"

namespace qovix {
namespace rtc {

bool ReplayWindow::testBit(uint64_t counter) const {
  const uint64_t bit = counter % kSize;
  return (bits_[bit / 64] >> (bit % 64)) & 1u;
}

bool ReplayWindow::check(uint64_t counter) const {
  if (empty_ || counter > highest_) return true;
  if (highest_ - counter >= kSize) return false;
  return !testBit(counter);
}

void ReplayWindow::accept(uint64_t counter) {
  if (empty_) {
    empty_ = false;
    highest_ = counter;
  } else if (counter > highest_) {
    const uint64_t shift = counter - highest_;
    if (shift >= kSize) {
      for (uint64_t& word : bits_) word = 0;
    } else {
      // Clear the slots of the counters that leave the window.
      for (uint64_t c = highest_ + 1; c <= counter; ++c) {
        const uint64_t bit = c % kSize;
        bits_[bit / 64] &= ~(uint64_t{1} << (bit % 64));
      }
    }
    highest_ = counter;
  }
  const uint64_t bit = counter % kSize;
  bits_[bit / 64] |= uint64_t{1} << (bit % 64);
}

void ReplayWindow::reset() { *this = ReplayWindow(); }

ReplayTable::ReplayTable() : entries_(kMaxSenders * kPrefixesPerSender) {}

const ReplayTable::Entry* ReplayTable::lookup(uint32_t uid, uint32_t prefix) const {
  const Entry& last = entries_[last_hit_];
  if (last.used && last.uid == uid && last.prefix == prefix) return &last;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const Entry& entry = entries_[i];
    if (entry.used && entry.uid == uid && entry.prefix == prefix) {
      last_hit_ = i;
      return &entry;
    }
  }
  return nullptr;
}

bool ReplayTable::check(uint32_t uid, uint32_t prefix, uint64_t counter) const {
  const Entry* entry = lookup(uid, prefix);
  return entry == nullptr || entry->window.check(counter);
}

void ReplayTable::accept(uint32_t uid, uint32_t prefix, uint64_t counter) {
  ++use_clock_;
  Entry* entry = const_cast<Entry*>(lookup(uid, prefix));
  if (entry == nullptr) entry = &make(uid, prefix);
  entry->lastUse = use_clock_;
  entry->window.accept(counter);
}

ReplayTable::Entry& ReplayTable::make(uint32_t uid, uint32_t prefix) {
  Entry* free_entry = nullptr;
  size_t uid_windows = 0;
  Entry* oldest_of_uid = nullptr;
  for (Entry& entry : entries_) {
    if (!entry.used) {
      if (free_entry == nullptr) free_entry = &entry;
      continue;
    }
    if (entry.uid != uid) continue;
    ++uid_windows;
    if (oldest_of_uid == nullptr || entry.lastUse < oldest_of_uid->lastUse) oldest_of_uid = &entry;
  }
  Entry* target = nullptr;
  if (uid_windows >= kPrefixesPerSender) {
    // A sender's own oldest prefix makes room first.
    target = oldest_of_uid;
  } else if (uid_windows == 0 && senderCount() >= kMaxSenders) {
    // A new sender in a full table: the least recently used sender goes.
    uint32_t victim = 0;
    uint64_t oldest = UINT64_MAX;
    for (const Entry& entry : entries_) {
      if (entry.used && entry.lastUse < oldest) {
        oldest = entry.lastUse;
        victim = entry.uid;
      }
    }
    for (Entry& entry : entries_) {
      if (entry.used && entry.uid == victim) {
        entry.used = false;
        if (target == nullptr) target = &entry;
      }
    }
  } else {
    target = free_entry;
  }
  if (target == nullptr) target = &entries_.front();  // unreachable with the sizes above
  target->uid = uid;
  target->prefix = prefix;
  target->used = true;
  target->window.reset();
  return *target;
}

size_t ReplayTable::windowCount() const {
  size_t count = 0;
  for (const Entry& entry : entries_)
    if (entry.used) ++count;
  return count;
}

size_t ReplayTable::senderCount() const {
  // Few entries; a quadratic count keeps the table allocation-free.
  size_t count = 0;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (!entries_[i].used) continue;
    bool seen = false;
    for (size_t j = 0; j < i && !seen; ++j)
      seen = entries_[j].used && entries_[j].uid == entries_[i].uid;
    if (!seen) ++count;
  }
  return count;
}

}  // namespace rtc
}  // namespace qovix
