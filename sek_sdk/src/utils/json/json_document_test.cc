#include "sek_sdk/src/utils/json/json_document.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/runtime/scoped_temp_dir.h"

namespace qovix {
namespace commons {
namespace {

TEST(JsonDocumentTest, ParseAndPrint) {
  JsonDocument empty;
  EXPECT_FALSE(empty.isValid());
  EXPECT_TRUE(empty.isOwned());
  EXPECT_EQ(empty.toString(), "");

  EXPECT_FALSE(JsonDocument("{\"a\":").isValid());
  EXPECT_FALSE(JsonDocument("").isValid());
  EXPECT_FALSE(JsonDocument(static_cast<const char*>(nullptr)).isValid());

  JsonDocument doc("{ \"a\" : [1, 2.5, \"x\"], \"b\": {\"c\": null}, \"t\": true }");
  ASSERT_TRUE(doc.isObject());
  EXPECT_EQ(doc.toString(), "{\"a\":[1,2.5,\"x\"],\"b\":{\"c\":null},\"t\":true}");
  std::string pretty = doc.toString(true);
  EXPECT_NE(pretty.find('\n'), std::string::npos);
  EXPECT_NE(pretty.find('\t'), std::string::npos);

  // A string root prints raw, without quotes or escapes.
  JsonDocument text("\"say \\\"hi\\\"\"");
  EXPECT_TRUE(text.isString());
  EXPECT_EQ(text.toString(), "say \"hi\"");

  // Bytes that are not NUL-terminated, and a re-parse that drops the old tree.
  const char bytes[] = {'[', '7', ']', 'x'};
  EXPECT_TRUE(doc.parse(bytes, 3));
  EXPECT_TRUE(doc.isArray());
  EXPECT_FALSE(doc.parse("nope"));
  EXPECT_FALSE(doc.isValid());
  EXPECT_TRUE(doc.isOwned());
}

TEST(JsonDocumentTest, NestingLimitIsEnforcedWithoutCrashing) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  JsonDocument deep(nested(CJSON_NESTING_LIMIT));
  ASSERT_TRUE(deep.isValid());
  JsonDocument copy(deep);  // NOLINT(performance-unnecessary-copy-initialization): under test
  EXPECT_EQ(copy.toString(), nested(CJSON_NESTING_LIMIT));

  EXPECT_FALSE(JsonDocument(nested(CJSON_NESTING_LIMIT + 1)).isValid());
  EXPECT_FALSE(JsonDocument(std::string(200000, '[')).isValid());
  EXPECT_FALSE(JsonDocument(std::string(200000, '{')).isValid());
}

TEST(JsonDocumentTest, TypedGettersOnlyAnswerForTheRightTypeAndRange) {
  JsonDocument doc(
      "{\"A\":5,\"s\":\"5\",\"one\":1,\"neg\":-1,\"big\":4294967301,\"frac\":-2.9,"
      "\"t\":true,\"f\":false,\"o\":{},\"arr\":[],\"\":3,\"huge\":1e300,\"max\":4294967295,"
      "\"x@[\":8,\"Mixed.Key_9\":9,\"\xc3\xa9\":10}");

  struct Case {
    const char* name;
    int32_t asInt;    // with default -7
    uint32_t asUint;  // with default 77
  };
  const Case cases[] = {
      {"a", 5, 5},       // names compare without case
      {"s", -7, 77},     // a string is not a number
      {"neg", -1, 77},   // -1 does not fit unsigned
      {"big", -7, 77},   // 2^32 + 5 fits neither
      {"frac", -2, 77},  // truncated toward zero; -2 is not unsigned
      {"huge", -7, 77},
      {"max", -7, 4294967295u},
      {"t", -7, 77},
      {"", -7, 77},  // an empty name reads nothing
      {nullptr, -7, 77},
      {"missing", -7, 77},
      // Only ASCII letters fold: '@' and '[' are not '`' and '{', and the
      // bytes of a non-ASCII name compare as they are.
      {"X@[", 8, 8},
      {"x`{", -7, 77},
      {"mIXED.kEY_9", 9, 9},
      {"Mixed.Key_", -7, 77},
      {"Mixed.Key_99", -7, 77},
      {"\xc3\xa9", 10, 10},
      {"\xc3\x89", -7, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
    EXPECT_EQ(doc.getInt(c.name, -7), c.asInt);
    EXPECT_EQ(doc.getUint(c.name, 77), c.asUint);
    int32_t i = 123;
    uint32_t u = 456;
    EXPECT_EQ(doc.tryGetInt(c.name, i), c.asInt != -7);
    EXPECT_EQ(i, c.asInt != -7 ? c.asInt : 123);
    EXPECT_EQ(doc.tryGetUint(c.name, u), c.asUint != 77);
    EXPECT_EQ(u, c.asUint != 77 ? c.asUint : 456u);
  }

  EXPECT_DOUBLE_EQ(doc.getDouble("frac", 0), -2.9);
  EXPECT_DOUBLE_EQ(doc.getDouble("s", 1.5), 1.5);
  EXPECT_STREQ(doc.getString("S", "d"), "5");
  EXPECT_STREQ(doc.getString("one", "d"), "d");
  EXPECT_TRUE(doc.getBool("t", false));
  EXPECT_FALSE(doc.getBool("f", true));
  EXPECT_TRUE(doc.getBool("one", true));  // a number is not a boolean

  bool b = true;
  EXPECT_FALSE(doc.tryGetBool("one", b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(doc.tryGetBool("f", b));
  EXPECT_FALSE(b);
  std::string s = "keep";
  EXPECT_FALSE(doc.tryGetString("one", s));
  EXPECT_EQ(s, "keep");
  EXPECT_TRUE(doc.tryGetString("s", s));
  EXPECT_EQ(s, "5");

  EXPECT_TRUE(doc.hasString("s"));
  EXPECT_FALSE(doc.hasString("one"));
  EXPECT_TRUE(doc.hasObject("o"));
  EXPECT_FALSE(doc.hasObject("arr"));
  EXPECT_TRUE(doc.getArray("arr").isArray());
  EXPECT_FALSE(doc.getArray("o").isValid());
  EXPECT_FALSE(doc.getObject("arr").isValid());
  EXPECT_NE(doc.getItem("t"), nullptr);

  // Getters on something other than an object give the defaults.
  JsonDocument array("[1,2]");
  EXPECT_EQ(array.getInt("0", 9), 9);
  EXPECT_EQ(JsonDocument().getString("x", nullptr), nullptr);
}

TEST(JsonDocumentTest, SettersByNameChangeInPlaceOrReplaceWhereTheMemberStands) {
  JsonDocument doc("{\"n\":5}");
  doc.setInt("n", 7);
  EXPECT_EQ(doc.toString(), "{\"n\":7}");
  cJSON* n = doc.getItem("n");
  doc.setDouble("N", 2.5);  // in place: the same item, both values changed
  EXPECT_EQ(doc.getItem("n"), n);
  EXPECT_EQ(n->valueint, 2);
  EXPECT_EQ(doc.toString(), "{\"n\":2.5}");

  doc.parse("{\"n\":\"x\",\"m\":1}");
  doc.setInt("N", 7);
  EXPECT_EQ(doc.toString(), "{\"N\":7,\"m\":1}");

  doc.parse("{\"s\":\"x\",\"t\":1}");
  doc.setString("s", nullptr);
  EXPECT_EQ(doc.toString(), "{\"t\":1}");
  doc.setString("t", "v");
  doc.setString("u", "w");
  EXPECT_EQ(doc.toString(), "{\"t\":\"v\",\"u\":\"w\"}");

  doc.parse("{\"b\":true}");
  cJSON* b = doc.getItem("b");
  doc.setBool("b", true);
  EXPECT_EQ(doc.getItem("b"), b);
  doc.setBool("b", false);
  doc.setUint("u", 4294967295u);
  EXPECT_EQ(doc.toString(), "{\"b\":false,\"u\":4294967295}");
  EXPECT_EQ(doc.getUint("u", 0), 4294967295u);

  // setMember copies; the copy is independent of the source.
  JsonDocument other("{\"k\":[1]}");
  doc.setMember("b", other);
  doc.setMember("c", other.getItem("k"));
  other.setInt("k", 0);
  EXPECT_EQ(doc.toString(), "{\"b\":{\"k\":[1]},\"u\":4294967295,\"c\":[1]}");
  doc.setMember("c", JsonDocument());    // a null tree changes nothing
  doc.setMember("b", doc.getItem("b"));  // a member set from itself
  EXPECT_EQ(doc.toString(), "{\"b\":{\"k\":[1]},\"u\":4294967295,\"c\":[1]}");

  // An empty name appends a member that no getter reads.
  doc.parse("{}");
  doc.setInt("", 1);
  doc.setInt("", 2);
  EXPECT_EQ(doc.toString(), "{\"\":1,\"\":2}");
  EXPECT_EQ(doc.getInt("", 0), 0);

  EXPECT_FALSE(doc.removeMember(""));
}

TEST(JsonDocumentTest, SettersDoNothingWithoutAnObjectRootOrName) {
  JsonDocument none;
  none.setInt("a", 1);
  none.setString("a", "x");
  EXPECT_FALSE(none.isValid());

  JsonDocument array("[1]");
  array.setInt("a", 1);
  array.setBool("a", true);
  array.setMember("a", JsonDocument("{}"));
  EXPECT_EQ(array.toString(), "[1]");

  JsonDocument obj("{}");
  obj.setInt(nullptr, 1);
  obj.setString(nullptr, "x");
  EXPECT_FALSE(obj.removeMember("a"));
  EXPECT_EQ(obj.toString(), "{}");
}

TEST(JsonDocumentTest, RawItemsAreTakenOnlyWhenLinked) {
  JsonDocument obj("{\"a\":1}");
  cJSON* item = cJSON_CreateString("v");
  ASSERT_TRUE(obj.addMember("a", item));  // appended although "a" exists
  EXPECT_EQ(obj.toString(), "{\"a\":1,\"a\":\"v\"}");
  EXPECT_EQ(obj.getInt("A", 0), 1);  // the first match wins

  // An item that already sits in a tree is refused and left alone.
  EXPECT_FALSE(obj.addMember("b", item));
  cJSON* loose = cJSON_CreateNull();
  JsonDocument array("[]");
  EXPECT_FALSE(obj.addMember(nullptr, loose));
  EXPECT_FALSE(array.addMember("x", loose));
  EXPECT_FALSE(obj.append(loose));
  ASSERT_TRUE(array.append(loose));
  EXPECT_FALSE(array.append(array.root()));
  EXPECT_TRUE(array.append("s"));
  EXPECT_FALSE(array.append(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(array.appendNumber(4000000000u));
  EXPECT_FALSE(obj.appendNumber(1));
  EXPECT_FALSE(JsonDocument().append("s"));
  EXPECT_EQ(array.toString(), "[null,\"s\",4000000000]");
}

TEST(JsonDocumentTest, WholeDocumentSetters) {
  JsonDocument doc;
  doc.setInt(3);
  EXPECT_EQ(doc.toString(), "3");
  cJSON* root = doc.root();
  doc.setDouble(-0.5);
  EXPECT_EQ(doc.root(), root);
  EXPECT_EQ(doc.asInt(9), 0);
  EXPECT_EQ(doc.asUint(9), 0u);
  doc.setBool(true);
  EXPECT_TRUE(doc.isBool());
  root = doc.root();
  doc.setBool(false);
  EXPECT_EQ(doc.root(), root);
  EXPECT_EQ(doc.toString(), "false");
  doc.setString("x");
  EXPECT_EQ(doc.toString(), "x");
  doc.setString(nullptr);
  EXPECT_EQ(doc.toString(), "x");
  doc.setObject();
  EXPECT_EQ(doc.toString(), "{}");
  doc.setArray();
  EXPECT_EQ(doc.toString(), "[]");

  // Values that JSON cannot hold are stored without undefined conversions.
  doc.setDouble(std::nan(""));
  EXPECT_EQ(doc.asInt(4), 4);
  EXPECT_EQ(doc.toString(), "null");
}

TEST(JsonDocumentTest, ViewsShareTheParentTreeAndNeverFreeIt) {
  JsonDocument doc("{\"o\":{\"n\":1,\"b\":true},\"p\":2}");
  JsonDocument view = doc.getObject("O");
  ASSERT_TRUE(view.isObject());
  EXPECT_FALSE(view.isOwned());
  EXPECT_EQ(view.release(), nullptr);  // a view has nothing to hand out
  EXPECT_EQ(view.getInt("n", 0), 1);

  view.setInt("n", 5);  // in place: reaches the parent
  EXPECT_EQ(doc.toString(), "{\"o\":{\"n\":5,\"b\":true},\"p\":2}");

  JsonDocument member = view.firstChild();
  EXPECT_STREQ(member.key(), "n");
  member.setString("replaced");  // a replacement belongs to the view only
  EXPECT_TRUE(member.isOwned());
  EXPECT_EQ(doc.getInt("o", 0), 0);
  EXPECT_EQ(doc.getObject("o").getInt("n", 0), 5);

  JsonDocument copy(view);  // deep and owning
  EXPECT_TRUE(copy.isOwned());
  copy.setInt("n", 9);
  EXPECT_EQ(doc.getObject("o").getInt("n", 0), 5);

  JsonDocument assigned;
  assigned = doc.getObject("o");  // move of a view keeps it a view
  EXPECT_FALSE(assigned.isOwned());
  assigned = copy;
  EXPECT_TRUE(assigned.isOwned());
  EXPECT_EQ(assigned.getInt("n", 0), 9);

  // Descending into one's own member keeps the member alive.
  doc = doc.getObject("o");
  EXPECT_TRUE(doc.isOwned());
  EXPECT_EQ(doc.toString(), "{\"n\":5,\"b\":true}");

  const JsonDocument& self = doc;
  doc = self;  // self-assignment changes nothing
  EXPECT_EQ(doc.toString(), "{\"n\":5,\"b\":true}");
}

TEST(JsonDocumentTest, MoveAndRelease) {
  JsonDocument a("[1]");
  JsonDocument b(std::move(a));
  EXPECT_FALSE(a.isValid());  // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(a.isOwned());
  EXPECT_EQ(b.toString(), "[1]");

  JsonDocument c("{}");
  c = std::move(b);
  EXPECT_EQ(c.toString(), "[1]");

  cJSON* raw = c.release();
  EXPECT_FALSE(c.isValid());
  EXPECT_FALSE(c.isOwned());
  JsonDocument d;
  d.reset(raw);
  EXPECT_TRUE(d.isOwned());
  cJSON* dup = d.duplicateTree();
  ASSERT_NE(dup, nullptr);
  EXPECT_NE(dup, d.root());
  cJSON_Delete(dup);
  EXPECT_EQ(JsonDocument().duplicateTree(), nullptr);
}

TEST(JsonDocumentTest, ArraysAndIteration) {
  JsonDocument doc("[\"a\", 1, {\"k\":\"v\"}, -3, true]");
  EXPECT_EQ(doc.arraySize(), 5);
  EXPECT_EQ(JsonDocument().arraySize(), 0);
  EXPECT_STREQ(doc.stringAt(-4, "d"), "a");
  EXPECT_STREQ(doc.stringAt(1, "d"), "d");  // not a string
  EXPECT_STREQ(doc.stringAt(9, "d"), "d");
  EXPECT_TRUE(doc.isStringAt(0));
  EXPECT_FALSE(doc.isStringAt(1));
  EXPECT_TRUE(doc.isObjectAt(2));
  EXPECT_FALSE(doc.isObjectAt(5));

  std::vector<std::string> seen;
  for (JsonDocument it = doc.firstChild(); it.isValid(); it = it.next()) {
    seen.push_back(std::string(it.asString("-")) + "/" + std::to_string(it.asInt(0)) + "/" +
                   std::to_string(it.asUint(0)) + "/" + (it.asBool(false) ? "T" : "F"));
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"a/0/0/F", "-/1/1/F", "-/0/0/F", "-/-3/0/F", "-/0/0/T"}));

  JsonDocument obj("{\"x\":1.5,\"y\":\"z\"}");
  JsonDocument first = obj.firstChild();
  EXPECT_STREQ(first.key(), "x");
  EXPECT_DOUBLE_EQ(first.asDouble(0), 1.5);
  EXPECT_STREQ(first.next().key(), "y");
  EXPECT_FALSE(first.next().next().isValid());
  EXPECT_EQ(obj.key(), nullptr);
  EXPECT_FALSE(JsonDocument().firstChild().isValid());
}

class JsonDocumentFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.valid());
    dir_ = folder_.path();
  }
  std::string write(const std::string& name, const std::string& content) {
    std::string path = folder_.file(name);
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  qovix::testing::ScopedTempDir folder_{"qovix_json"};
  std::string dir_;
};

TEST_F(JsonDocumentFileTest, LoadFile) {
  JsonDocument doc("{\"keep\":1}");
  EXPECT_FALSE(doc.loadFile(write("empty.json", "").c_str()));
  EXPECT_FALSE(doc.loadFile((dir_ + "/missing.json").c_str()));
  EXPECT_FALSE(doc.loadFile(dir_.c_str()));
  EXPECT_FALSE(doc.loadFile(nullptr));
  EXPECT_EQ(doc.toString(), "{\"keep\":1}");

  ASSERT_TRUE(doc.loadFile(write("array.json", "[1,2]").c_str()));
  EXPECT_EQ(doc.arraySize(), 2);

  // Parsing stops at the first NUL; a file starting with one drops the tree.
  ASSERT_TRUE(doc.loadFile(write("nul.json", std::string("[3]\0garbage", 11)).c_str()));
  EXPECT_EQ(doc.toString(), "[3]");
  EXPECT_FALSE(doc.loadFile(write("lead.json", std::string("\0[3]", 4)).c_str()));
  EXPECT_FALSE(doc.isValid());

  // Only the first 65535 bytes are read: a longer document is cut and fails,
  // one that ends within the limit parses whatever follows it.
  std::string longString = "\"" + std::string(70000, 'x') + "\"";
  EXPECT_FALSE(doc.loadFile(write("long.json", longString).c_str()));
  std::string padded = "[1]" + std::string(70000, ' ');
  EXPECT_TRUE(doc.loadFile(write("padded.json", padded).c_str()));
  std::string exact = "\"" + std::string(65533, 'y') + "\"";
  ASSERT_EQ(exact.size(), 65535u);
  ASSERT_TRUE(doc.loadFile(write("exact.json", exact).c_str()));
  EXPECT_EQ(doc.toString().size(), 65533u);
}

}  // namespace
}  // namespace commons
}  // namespace qovix
