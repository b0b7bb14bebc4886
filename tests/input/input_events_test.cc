#include "input/input_events.h"

#include <gtest/gtest.h>

namespace input {
namespace {

using jsonio::Json;

TEST(InputEvents, AcceptedForms) {
  struct Case {
    std::string_view json;
    MouseEvent want;
  };
  const Case kMouse[] = {
      {R"({"Move":{"dx":-5,"dy":7}})", Move{-5, 7}},
      {R"({"MoveAbsolute":{"y":200,"x":100,"extra":true}})", MoveAbsolute{100, 200}},
      {R"({"ButtonDown":{"button":"Left"}})", ButtonDown{MouseButton::Left}},
      {R"({"ButtonUp":{"button":"Middle"}})", ButtonUp{MouseButton::Middle}},
      {R"({"Click":{"button":"Right"}})", Click{MouseButton::Right}},
      {R"({"DoubleClick":{"button":"Left"}})", DoubleClick{MouseButton::Left}},
      {R"({"Wheel":{"delta":-120}})", Wheel{-120}},
      {R"({"HWheel":{"delta":2147483647}})", HWheel{2147483647}},
  };
  for (const auto& c : kMouse) {
    SCOPED_TRACE(c.json);
    auto r = jsonio::read<MouseEvent>(Json::parse(c.json));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want);
  }
  struct KeyCase {
    std::string_view json;
    KeyboardEvent want;
  };
  const KeyCase kKeys[] = {
      {R"({"KeyDown":{"key_code":65535}})", KeyDown{65535}},
      {R"({"KeyUp":{"key_code":16}})", KeyUp{16}},
      {R"({"KeyPress":{"key_code":0}})", KeyPress{0}},
      {R"({"Char":{"character":"é"}})", Char{{U'é'}}},
      {R"({"Char":{"character":"😀"}})", Char{{U'\U0001F600'}}},
      {R"({"Text":{"text":"Bonjour"}})", Text{"Bonjour"}},
  };
  for (const auto& c : kKeys) {
    SCOPED_TRACE(c.json);
    auto r = jsonio::read<KeyboardEvent>(Json::parse(c.json));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(InputEvents, RefusedForms) {
  struct Case {
    std::string_view json;
    std::string_view want;
  };
  const Case kMouse[] = {
      {R"("Click")", "invalid type: unit variant, expected struct Click"},
      {R"({"Click":"Left"})", "invalid type: string \"Left\", expected struct Click"},
      {R"({"Click":["Left"]})", "invalid type: sequence, expected struct Click"},
      {R"({"Move":[1,2]})", "invalid type: sequence, expected struct Move"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"Move":{"dx":1,"dy":2},"Wheel":{"delta":1}})",
       "invalid value: map, expected map with a single key"},
      {R"({"move":{"dx":1,"dy":2}})",
       "unknown variant `move`, expected one of `Move`, `MoveAbsolute`, `ButtonDown`, "
       "`ButtonUp`, `Click`, `DoubleClick`, `Wheel`, `HWheel`"},
      {R"({"Move":{"dx":1}})", "missing field `dy`"},
      {R"({"MoveAbsolute":{"x":2147483648,"y":0}})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"Wheel":{"delta":1.5}})", "invalid type: floating point `1.5`, expected i32"},
      {R"({"Click":{"button":"Back"}})",
       "unknown variant `Back`, expected one of `Left`, `Right`, `Middle`"},
  };
  for (const auto& c : kMouse) {
    SCOPED_TRACE(c.json);
    auto r = jsonio::read<MouseEvent>(Json::parse(c.json));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
  const Case kKeys[] = {
      {R"({"KeyDown":{"key_code":65536}})", "invalid value: integer `65536`, expected u16"},
      {R"({"KeyDown":{"key_code":-1}})", "invalid value: integer `-1`, expected u16"},
      {R"({"Char":{"character":"ab"}})", "invalid value: string \"ab\", expected a character"},
      {R"({"Char":{"character":""}})", "invalid value: string \"\", expected a character"},
      {R"({"Char":{"character":65}})", "invalid type: integer `65`, expected a character"},
      {R"({"Text":{"text":null}})", "invalid type: null, expected a string"},
      {R"({"Text":["x"]})", "invalid type: sequence, expected struct Text"},
  };
  for (const auto& c : kKeys) {
    SCOPED_TRACE(c.json);
    auto r = jsonio::read<KeyboardEvent>(Json::parse(c.json));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST(InputEvents, WrittenInTheTaggedForm) {
  EXPECT_EQ(jsonio::write(MouseEvent{MoveAbsolute{-3, 4}}).dump(),
            R"({"MoveAbsolute":{"x":-3,"y":4}})");
  EXPECT_EQ(jsonio::write(KeyboardEvent{Char{{U'€'}}}).dump(), R"({"Char":{"character":"€"}})");
}

}  // namespace
}  // namespace input
