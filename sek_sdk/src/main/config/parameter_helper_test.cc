#include "sek_sdk/src/main/config/parameter_helper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qovix {
namespace base {
namespace {

using commons::JsonDocument;

// Records what it is given and answers from `answer`.
class RecordingTarget : public IParameterTarget {
 public:
  int setParameters(const char* text) override {
    sets.push_back(text);
    return setResult;
  }
  int getParameters(const char* text, JsonDocument& result) override {
    gets.push_back(text);
    if (getResult != 0) return getResult;
    result.parse(answer);
    return 0;
  }
  std::vector<std::string> sets;
  std::vector<std::string> gets;
  std::string answer = "{}";
  int setResult = 0;
  int getResult = 0;
};

TEST(ParameterHelperTest, SettersBuildOneKeyDocuments) {
  RecordingTarget target;
  ParameterHelper helper(&target);
  EXPECT_EQ(helper.setBool("k", true), 0);
  EXPECT_EQ(helper.setInt("k", -3), 0);
  EXPECT_EQ(helper.setUInt("k", 4000000000u), 0);
  EXPECT_EQ(helper.setNumber("k", 1.5), 0);
  EXPECT_EQ(helper.setString("k", ""), 0);
  EXPECT_EQ(helper.setObject("k", "{\"a\":1}"), 0);
  EXPECT_EQ(helper.setArray("k", "[1,2]"), 0);
  EXPECT_EQ(helper.setParameters("{\"x\":1}"), 0);
  std::vector<std::string> expected = {"{\"k\":true}",  "{\"k\":-3}",   "{\"k\":4000000000}",
                                       "{\"k\":1.5}",   "{\"k\":\"\"}", "{\"k\":{\"a\":1}}",
                                       "{\"k\":[1,2]}", "{\"x\":1}"};
  EXPECT_EQ(target.sets, expected);
}

TEST(ParameterHelperTest, RefusalsNeverReachTheTarget) {
  RecordingTarget target;
  ParameterHelper helper(&target);
  EXPECT_EQ(helper.setBool(nullptr, true), -2);
  EXPECT_EQ(helper.setBool("", true), -2);
  EXPECT_EQ(helper.setString("k", nullptr), -2);
  EXPECT_EQ(helper.setObject("k", "{"), -2);
  EXPECT_EQ(helper.setObject("k", "{\"a\":1}, \"injected\":true"), -2);
  EXPECT_EQ(helper.setArray("k", "{}"), -2);
  EXPECT_EQ(helper.setParameters(""), -2);
  EXPECT_TRUE(target.sets.empty());
}

TEST(ParameterHelperTest, ObjectKeyIsEscapedNotJoined) {
  RecordingTarget target;
  ParameterHelper helper(&target);
  ASSERT_EQ(helper.setObject("a\":1,\"b", "2"), 0);
  JsonDocument applied(target.sets.at(0));
  ASSERT_TRUE(applied.isObject());
  EXPECT_EQ(applied.getInt("a\":1,\"b", 0), 2);
  EXPECT_EQ(applied.getItem("b"), nullptr);
}

TEST(ParameterHelperTest, GettersCheckTheAnswerType) {
  RecordingTarget target;
  ParameterHelper helper(&target);
  target.answer = "{\"k\":\"text\"}";
  int number = 42;
  EXPECT_EQ(helper.getInt("k", number), -2);
  EXPECT_EQ(number, 42);
  ParameterString* text = nullptr;
  ASSERT_EQ(helper.getString("k", text), 0);
  EXPECT_STREQ(text->c_str(), "text");
  target.answer = "{\"k\":-1}";
  unsigned u = 0;
  ASSERT_EQ(helper.getUInt("k", u), 0);
  EXPECT_EQ(u, 0xFFFFFFFFu);
  target.answer = "{\"k\":{\"a\":[1]}}";
  ASSERT_EQ(helper.getObject("k", text), 0);  // releases the old text
  EXPECT_STREQ(text->c_str(), "{\"a\":[1]}");
  target.answer = "{\"k\":[1,2]}";
  ASSERT_EQ(helper.getArray("k", "x", text), 0);
  EXPECT_STREQ(text->c_str(), "[1,2]");
  EXPECT_EQ(target.gets.back(), "[\"k:x\"]");
  text->release();
  target.answer = "{\"other\":1}";
  EXPECT_EQ(helper.getInt("k", number), -7);
  target.getResult = -4;
  EXPECT_EQ(helper.getInt("k", number), -4);
}

TEST(ParameterHelperTest, WithoutTargetOnlyConvertPathWorks) {
  ParameterHelper helper(nullptr);
  bool flag = false;
  EXPECT_EQ(helper.setBool("k", true), -7);
  EXPECT_EQ(helper.setObject("k", "1"), -7);
  EXPECT_EQ(helper.getBool("k", flag), -7);
  ParameterString* path = nullptr;
  ASSERT_EQ(helper.convertPath("a\\b\\c", path), 0);
  EXPECT_STREQ(path->c_str(), "a/b/c");
  ParameterString* copy = path->clone();
  path->release();
  EXPECT_EQ(copy->length(), 5u);
  copy->release();
  EXPECT_EQ(helper.convertPath("", path), -2);
}

}  // namespace
}  // namespace base
}  // namespace qovix
