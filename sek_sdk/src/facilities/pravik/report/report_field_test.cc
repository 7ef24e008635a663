#include "sek_sdk/src/facilities/pravik/report/report_field.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_cache.pb-c.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_kemsdk.pb-c.h"
#include "sek_sdk/src/facilities/pravik/report/proto/report_message.pb-c.h"

namespace qovix {
namespace rtc {
namespace {

// Messages on the heap, freed by protobuf-c's free_unpacked as the report
// code frees them: every byte a binding stored must be released exactly once
// (AddressSanitizer reports leaks and double frees).
template <typename M>
struct Owned {
  explicit Owned(const ProtobufCMessageDescriptor& d) {
    message = static_cast<M*>(malloc(d.sizeof_message));
    protobuf_c_message_init(&d, message);
  }
  ~Owned() { protobuf_c_message_free_unpacked(&message->base, nullptr); }
  M* operator->() { return message; }
  M* message;
};

// A report cache document whose repeated bytes field a binding has stored
// {"ab", ""} into.
struct StoredEntries {
  StoredEntries()
      : reports(io__qovix__pb__cache__report_cache_document__descriptor),
        entries(&reports->n_reportcachelist, &reports->reportcachelist) {
    entries.values() = {"ab", ""};
    entries.store();
  }
  Owned<Io__Qovix__Pb__Cache__ReportCacheDocument> reports;
  ReportField entries;
};

// The entries {"ab", ""} as a repeated bytes field holds them.
void expectAbAndEmpty(const Io__Qovix__Pb__Cache__ReportCacheDocument& reports) {
  ASSERT_EQ(reports.n_reportcachelist, 2u);
  EXPECT_EQ(reports.reportcachelist[0].len, 2u);
  EXPECT_EQ(memcmp(reports.reportcachelist[0].data, "ab", 2), 0);
  EXPECT_EQ(reports.reportcachelist[1].len, 0u);
  EXPECT_EQ(reports.reportcachelist[1].data, nullptr);
}

TEST(ReportFieldTest, SingleStringReplacesTheSharedEmptyText) {
  Owned<Io__Qovix__Pb__Kemsdk__RenewToken> token(io__qovix__pb__kemsdk__renew_token__descriptor);
  ASSERT_EQ(token->token, protobuf_c_empty_string);
  ReportField field(&token->token);
  EXPECT_TRUE(field.value().empty());
  field.store();
  ASSERT_NE(token->token, protobuf_c_empty_string);
  EXPECT_STREQ(token->token, "");

  field.value() = "abc";
  field.store();  // frees the allocated empty text
  EXPECT_STREQ(token->token, "abc");

  ReportField again(&token->token);  // starts from the field's content
  EXPECT_EQ(again.value(), "abc");
}

TEST(ReportFieldTest, RepeatedStringsCopyInAndStoreBack) {
  Owned<Io__Qovix__Pb__Kemsdk__Kem> kem(io__qovix__pb__kemsdk__kem__descriptor);
  ReportField list(&kem->n_kemlist, &kem->kemlist);
  EXPECT_TRUE(list.values().empty());
  list.store();  // an empty list stays empty
  EXPECT_EQ(kem->n_kemlist, 0u);
  EXPECT_EQ(kem->kemlist, nullptr);

  list.values() = {"10.0.0.1", "", "10.0.0.3"};
  list.store();
  ASSERT_EQ(kem->n_kemlist, 3u);
  EXPECT_STREQ(kem->kemlist[0], "10.0.0.1");
  EXPECT_STREQ(kem->kemlist[1], "");
  EXPECT_STREQ(kem->kemlist[2], "10.0.0.3");

  ReportField copy(&kem->n_kemlist, &kem->kemlist);
  EXPECT_EQ(copy.values(), list.values());
  copy.values().clear();
  copy.store();  // frees every old text and the array
  EXPECT_EQ(kem->n_kemlist, 0u);
  EXPECT_EQ(kem->kemlist, nullptr);
}

TEST(ReportFieldTest, BytesAndRepeatedBytes) {
  Owned<Io__Qovix__Pb__Cache__CacheDocument> cache(
      io__qovix__pb__cache__cache_document__descriptor);
  ReportField policy(&cache->policy);
  policy.value() = std::string("\x00\x01\x02", 3);
  policy.store();
  ASSERT_EQ(cache->policy.len, 3u);
  EXPECT_EQ(memcmp(cache->policy.data, "\x00\x01\x02", 3), 0);
  policy.value().clear();
  policy.store();  // an empty value: length 0 and no data
  EXPECT_EQ(cache->policy.len, 0u);
  EXPECT_EQ(cache->policy.data, nullptr);

  StoredEntries stored;
  expectAbAndEmpty(*stored.reports.message);
  ReportField reread(&stored.reports->n_reportcachelist, &stored.reports->reportcachelist);
  EXPECT_EQ(reread.values(), stored.entries.values());
  stored.entries.store();  // storing again frees the first copies
}

TEST(ReportFieldTest, CopyStringToBinaryField) {
  Owned<Io__Qovix__Pb__Message__Message> envelope(io__qovix__pb__message__message__descriptor);
  CopyStringToBinaryField(&envelope->msg, "");
  EXPECT_EQ(envelope->msg.len, 0u);
  EXPECT_EQ(envelope->msg.data, nullptr);
  EXPECT_EQ(protobuf_c_message_get_packed_size(&envelope.message->base), 0u);

  CopyStringToBinaryField(&envelope->msg, "first");
  CopyStringToBinaryField(&envelope->msg, "xy");  // the first copy is freed, not leaked
  ASSERT_EQ(envelope->msg.len, 2u);
  EXPECT_EQ(memcmp(envelope->msg.data, "xy", 2), 0);
  CopyStringToBinaryField(&envelope->msg, "");  // an empty text keeps what is there
  EXPECT_EQ(envelope->msg.len, 2u);
}

TEST(ReportFieldTest, StringFieldsAreStoredAsUtf8) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"ascii", "abc", "abc"},
      {"two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation",
       "a\x80"
       "b",
       "a" + r + "b"},
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", r + r + r + r},
      {"truncated three-byte form at the end", "a\xE2\x82", "a" + r},
      {"truncated form before ascii",
       "\xE2\x82"
       "z",
       r + "z"},
      {"overlong three-byte form", "\xE0\x80\x80", r + r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
      {"empty", "", ""},
      {"long ascii runs around a bad byte", "abcdefghij\x80klmnopqrstu",
       "abcdefghij" + r + "klmnopqrstu"},
      {"a form after eight ascii bytes", "abcdefgh\xC3\xA9", "abcdefgh\xC3\xA9"},
      {"a truncated form after sixteen ascii bytes", "abcdefghijklmnop\xC3",
       "abcdefghijklmnop" + r},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toValidUtf8(c.in), c.out) << c.name;
    EXPECT_EQ(isValidUtf8(c.in), c.in == c.out) << c.name;
  }

  Owned<Io__Qovix__Pb__Kemsdk__Error> error(io__qovix__pb__kemsdk__error__descriptor);
  ReportField description(&error->description);
  description.value() = "bad \xFF byte";
  description.store();
  EXPECT_STREQ(error->description, "bad \xEF\xBF\xBD byte");
}

// The ASCII check reads whole words, the last overlapping the ones before:
// one byte that is not ASCII is seen at every place of texts of every short
// length.
TEST(ReportFieldTest, OneBadByteIsFoundAnywhereInAShortText) {
  for (size_t length = 1; length <= 25; ++length) {
    for (size_t at = 0; at < length; ++at) {
      std::string text(length, 'a');
      text[at] = '\x80';
      EXPECT_FALSE(isValidUtf8(text)) << length << " bytes, bad at " << at;
      text[at] = '\x7F';
      EXPECT_TRUE(isValidUtf8(text)) << length << " bytes, DEL at " << at;
      if (at + 1 < length) {
        text.replace(at, 2, "\xC3\xA9");
        EXPECT_TRUE(isValidUtf8(text)) << length << " bytes, two-byte form at " << at;
      }
    }
  }
}

// attach() lends the field the working texts; detach() takes them back, so
// free_unpacked frees only what other code put into the message.
TEST(ReportFieldTest, AttachLendsTheWorkingTextsAndDetachTakesThemBack) {
  Owned<Io__Qovix__Pb__Kemsdk__RenewToken> token(io__qovix__pb__kemsdk__renew_token__descriptor);
  token->token = strdup("old");
  ReportField field(&token->token);
  EXPECT_EQ(field.value(), "old");
  field.value() = "new";
  field.attach();  // frees "old"
  EXPECT_EQ(token->token, field.value().c_str());
  field.attach();  // its own text is not freed
  field.detach();
  EXPECT_EQ(token->token, protobuf_c_empty_string);
  field.value() = "a\xFF";
  field.attach();  // a repaired copy; the working text stays as it is
  EXPECT_STREQ(token->token, "a\xEF\xBF\xBD");
  EXPECT_EQ(field.value(), "a\xFF");
  token->token = strdup("other");  // put in by other code: freed by free_unpacked
  field.detach();
  EXPECT_STREQ(token->token, "other");

  Owned<Io__Qovix__Pb__Kemsdk__Kem> kem(io__qovix__pb__kemsdk__kem__descriptor);
  ReportField stored(&kem->n_kemlist, &kem->kemlist);
  stored.values() = {"x"};
  stored.store();
  ReportField list(&kem->n_kemlist, &kem->kemlist);
  list.values() = {"10.0.0.1", "b\xFF", ""};
  list.attach();  // frees the stored copies and their array
  ASSERT_EQ(kem->n_kemlist, 3u);
  EXPECT_EQ(kem->kemlist[0], list.values()[0].c_str());
  EXPECT_STREQ(kem->kemlist[1], "b\xEF\xBF\xBD");
  EXPECT_STREQ(kem->kemlist[2], "");
  list.values().clear();
  list.attach();  // an empty list: no array
  EXPECT_EQ(kem->n_kemlist, 0u);
  EXPECT_EQ(kem->kemlist, nullptr);
  list.values() = {"y"};
  list.attach();
  list.detach();
  EXPECT_EQ(kem->n_kemlist, 0u);
  EXPECT_EQ(kem->kemlist, nullptr);

  Owned<Io__Qovix__Pb__Cache__CacheDocument> cache(
      io__qovix__pb__cache__cache_document__descriptor);
  ReportField policy(&cache->policy);
  policy.value() = std::string("\x00\x01", 2);
  policy.attach();
  ASSERT_EQ(cache->policy.len, 2u);
  EXPECT_EQ(cache->policy.data, reinterpret_cast<const uint8_t*>(policy.value().data()));
  policy.detach();
  EXPECT_EQ(cache->policy.len, 0u);
  EXPECT_EQ(cache->policy.data, nullptr);

  StoredEntries entries;
  entries.entries.attach();  // frees the stored copies
  expectAbAndEmpty(*entries.reports.message);
  entries.entries.detach();
  EXPECT_EQ(entries.reports->n_reportcachelist, 0u);
  EXPECT_EQ(entries.reports->reportcachelist, nullptr);
}

}  // namespace
}  // namespace rtc
}  // namespace qovix
