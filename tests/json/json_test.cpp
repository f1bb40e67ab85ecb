/*
 * Tests the JSON reader and writers. parse_json turns text into a JsonValue tree or an error
 * message, and the reader is checked for every kind of value, escapes, number literals, error
 * positions and the depth limit. JsonValue lookups, copies, moves and makers are covered, and so
 * are the three writers: value_to_text for plain text, append_json_string for quoted strings, and
 * to_compact_json for whole values. Numbers keep their literal text, so every check compares
 * strings and never converted values.
 */
#include "json/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

namespace morvane {
namespace {

// Parses `text`, which must be valid, and writes it back as compact JSON.
std::string round_trip(std::string_view text) {
  // The failure is reported with EXPECT_TRUE because a gtest ASSERT can't be used in a function
  // that returns a value. The caller then gets the compact form of whatever value the failed parse
  // left behind.
  const JsonParseResult result = parse_json(text);
  EXPECT_TRUE(result.ok()) << text << ": " << result.error;
  return to_compact_json(result.value);
}

// Only the message is returned. Callers compare it whole, so any change in wording or position
// format breaks these tests.
std::string parse_error(std::string_view text) { return parse_json(text).error; }

// Gives depth opening brackets followed by depth closing ones. For example, nested_arrays(3) is
// "[[[]]]", which is three levels of array.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(JsonParse, ReadsEveryKind) {
  // One object that holds each kind. The number keeps its literal "-2.50e3" as its text instead of
  // a converted value.
  const JsonParseResult result =
      parse_json(R"({"n":null,"t":true,"f":false,"s":"text","x":-2.50e3,"a":[1,"b"],"o":{}})");
  ASSERT_TRUE(result.ok()) << result.error;
  const JsonValue& data = result.value;
  EXPECT_EQ(data.kind(), JsonKind::object);
  EXPECT_EQ(data["n"].kind(), JsonKind::null);
  EXPECT_EQ(data["t"].kind(), JsonKind::boolean);
  EXPECT_TRUE(data["t"].boolean());
  EXPECT_FALSE(data["f"].boolean());
  EXPECT_EQ(data["s"].kind(), JsonKind::string);
  EXPECT_EQ(data["s"].text(), "text");
  EXPECT_EQ(data["x"].kind(), JsonKind::number);
  EXPECT_EQ(data["x"].text(), "-2.50e3");
  EXPECT_EQ(data["a"].size(), 2u);
  EXPECT_EQ(data["a"][1].text(), "b");
  EXPECT_TRUE(data["o"].is_object());
  EXPECT_EQ(data["o"].size(), 0u);
}

TEST(JsonParse, AcceptsAnyTopValueAndWhitespace) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"3", "3"},
      {"\"s\"", "\"s\""},
      {"null", "null"},
      {" \t\r\n[ 1 ,\n{ \"a\" : true } , [ ] ]\r\n", "[1,{\"a\":true},[]]"},
      {"{\"a\":{\"b\":{\"c\":[[],{}]}}}", "{\"a\":{\"b\":{\"c\":[[],{}]}}}"},
  };
  // The round trip shows that whitespace between tokens, including \r, is dropped, and that any
  // kind of value may stand at the top.
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

TEST(JsonParse, KeepsMembersInFileOrderWithRepeatedKeys) {
  // Members are kept as an ordered list, and a repeated key is not merged. This gives three
  // members, and a lookup by key finds the first match only.
  const JsonParseResult result = parse_json(R"({"b":1,"a":2,"b":3})");
  ASSERT_TRUE(result.ok()) << result.error;
  const auto& members = result.value.members();
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].first, "b");
  EXPECT_EQ(members[1].first, "a");
  EXPECT_EQ(members[2].first, "b");
  EXPECT_EQ(members[2].second.text(), "3");
  EXPECT_EQ(result.value["b"].text(), "1");  // lookup gives the first
}

// text() gives back each literal exactly, including ones a double can't hold, such as 1e-400.
// Nothing is converted while reading.
TEST(JsonParse, KeepsNumbersAsWritten) {
  for (const std::string_view literal :
       {"0", "-0", "2.50", "1E+2", "-7e-0", "0.000", "123456789012345678901234567890.000001",
        "1e-400", "18446744073709551616"}) {
    const JsonParseResult result = parse_json(literal);
    ASSERT_TRUE(result.ok()) << literal << ": " << result.error;
    EXPECT_EQ(result.value.kind(), JsonKind::number) << literal;
    EXPECT_EQ(result.value.text(), literal);
  }
}

TEST(JsonParse, DecodesEscapesAndSurrogatePairs) {
  const struct {
    std::string_view in, text;
  } cases[] = {
      {R"("\"\\\/")", "\"\\/"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\udbff\udfff")", "\xF4\x8F\xBF\xBF"},
      {R"("a\u0000b")", std::string_view("a\0b", 3)},
      {"\"\xC3\xA9\xF0\x9F\x98\x80 as is\"", "\xC3\xA9\xF0\x9F\x98\x80 as is"},
      // Escapes after a long plain run, and a plain run after escapes.
      {R"("a plain run of text\nthen more after the escape")",
       "a plain run of text\nthen more after the escape"},
  };
  for (const auto& c : cases) {
    const JsonParseResult result = parse_json(c.in);
    ASSERT_TRUE(result.ok()) << c.in << ": " << result.error;
    EXPECT_EQ(result.value.text(), c.text) << c.in;
  }
}

// Short texts sit inside the value and long ones on the heap; both must read back whole.
TEST(JsonParse, KeepsShortAndLongTexts) {
  // Lengths 0 and 1000 fall clearly on either side, while 14, 15 and 16 lie next to fourteen. A
  // number of length+1 digits and a text ending in an escape check the same edge on the other
  // paths that produce text.
  for (const std::size_t length : {0, 1, 14, 15, 16, 1000}) {
    const std::string text(length, 'x');
    const JsonParseResult result =
        parse_json("[\"" + text + "\"," + std::string(length + 1, '1') + ",\"" + text + "\\n\"]");
    ASSERT_TRUE(result.ok()) << length << ": " << result.error;
    EXPECT_EQ(result.value[0].text(), text);
    EXPECT_EQ(result.value[1].text(), std::string(length + 1, '1'));
    EXPECT_EQ(result.value[2].text(), text + "\n");
  }
}

TEST(JsonParseErrors, ReportsEndOfText) {
  for (const std::string_view text :
       {"", "   \n", "[", "[1,", "[1", "{", "{\"a\"", "{\"a\":", "{\"a\":1", "\"abc", "\"ab\\",
        "tru", "nul", "-", "1.", "1e", "1e+", "\"\\u12", "\"\\uD800"}) {
    EXPECT_EQ(parse_error(text), "Unexpected end of JSON") << text;
  }
}

TEST(JsonParseErrors, ReportsUnexpectedCharacterWithLineAndColumn) {
  // Positions are written as (line:column), counting from 1. For example, "[1,]" names ']' at
  // column 4. In "01" the 0 is taken as a complete number, so the 1 after it is unexpected. Text
  // after a complete top value, as in "{} x", fails in the same way.
  const struct {
    std::string_view in, error;
  } cases[] = {
      {"[1,]", "Unexpected character: ] at (1:4)"},
      {"{\"a\":1,}", "Unexpected character: } at (1:8)"},
      {"{1:2}", "Unexpected character: 1 at (1:2)"},
      {"{\"a\" 1}", "Unexpected character: 1 at (1:6)"},
      {"[1 2]", "Unexpected character: 2 at (1:4)"},
      {"{} x", "Unexpected character: x at (1:4)"},
      {"01", "Unexpected character: 1 at (1:2)"},
      {"[-01]", "Unexpected character: 1 at (1:4)"},
      {"1.x", "Unexpected character: x at (1:3)"},
      {"1.e5", "Unexpected character: e at (1:3)"},
      {"-x", "Unexpected character: x at (1:2)"},
      {"1e+x", "Unexpected character: x at (1:4)"},
      {"+1", "Unexpected character: + at (1:1)"},
      {".5", "Unexpected character: . at (1:1)"},
      {"nulx", "Unexpected character: x at (1:4)"},
      {"True", "Unexpected character: T at (1:1)"},
      {"'a'", "Unexpected character: ' at (1:1)"},
      {"\"a\tb\"", "Unexpected character: \t at (1:3)"},
      {"\"\\x\"", "Unexpected character: x at (1:3)"},
      {"\"\\u12G4\"", "Unexpected character: G at (1:6)"},
      {"[1]]", "Unexpected character: ] at (1:4)"},
      {"[1}", "Unexpected character: } at (1:3)"},
      // Lines count line feeds; a carriage return is one more character of its line.
      {"{\n  \"a\": [1,\n    2 3]\n}", "Unexpected character: 3 at (3:7)"},
      {"[1,\r\n x]", "Unexpected character: x at (2:2)"},
      // Columns count characters, not bytes, and the character is written whole.
      {"[\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\", x]", "Unexpected character: x at (1:9)"},
      {"[\xC3\xA9]", "Unexpected character: \xC3\xA9 at (1:2)"},
      {"[1,\n\xE2\x82\xAC]", "Unexpected character: \xE2\x82\xAC at (2:1)"},
      {"\xEF\xBB\xBF{}", "Unexpected character: \xEF\xBB\xBF at (1:1)"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.in), c.error) << c.in;
}

TEST(JsonParseErrors, RejectsEscapesThatGiveNoCharacter) {
  // These escapes are complete as written but give no valid character: a lone surrogate,
  // surrogates in the wrong order, or a high surrogate followed by something that is not a low
  // one. They fail with the UTF-8 message, not with a position.
  for (const std::string_view text :
       {R"("\uD800")", R"("\uDC00")", R"("\uDFFFx")", R"("\uD800\u0041")", R"("\uD800\uD800")",
        R"("\uD83Dx")", R"(["ok", "\uDE00\uD83D"])"}) {
    EXPECT_EQ(parse_error(text), "Failed to parse UTF-8 bytes") << text;
  }
}

TEST(JsonParseErrors, LimitsDepthTo512) {
  // Each array or object counts as one level. 512 levels are accepted and 513 are not.
  const JsonParseResult deepest = parse_json(nested_arrays(512));
  ASSERT_TRUE(deepest.ok()) << deepest.error;
  const JsonValue* value = &deepest.value;
  // Following index 0 through 511 levels reaches the innermost array, which must be empty.
  for (int level = 1; level < 512; ++level) value = &(*value)[0];
  EXPECT_TRUE(value->is_array());
  EXPECT_EQ(value->size(), 0u);

  EXPECT_EQ(parse_error(nested_arrays(513)), "Exceeded depth limit");

  std::string objects;
  // Each "{\"a\":[" opens two levels, so 256 repeats reach exactly 512 and parse. Wrapping them in
  // one more array gives 513.
  for (int level = 0; level < 256; ++level) objects += "{\"a\":[";
  std::string closing;
  for (int level = 0; level < 256; ++level) closing += "]}";
  EXPECT_TRUE(parse_json(objects + "1" + closing).ok());
  EXPECT_EQ(parse_error("[" + objects + "1" + closing + "]"), "Exceeded depth limit");
}

// A deep text must fail cleanly rather than run the parser out of stack.
TEST(JsonParseErrors, FailsCleanlyOnVeryDeepNesting) {
  // Even unclosed input reports the depth limit and not "Unexpected end of JSON". The limit is hit
  // long before the text runs out.
  EXPECT_EQ(parse_error(std::string(100'000, '[')), "Exceeded depth limit");
  EXPECT_EQ(parse_error(nested_arrays(100'000)), "Exceeded depth limit");
  std::string objects;
  for (int level = 0; level < 100'000; ++level) objects += "{\"a\":";
  EXPECT_EQ(parse_error(objects), "Exceeded depth limit");
}

TEST(JsonValue, LookupsGiveTheSharedNullAndChain) {
  const JsonParseResult result = parse_json(R"({"rows":[{"name":"Ann"}],"n":5,"s":"true"})");
  ASSERT_TRUE(result.ok()) << result.error;
  const JsonValue& data = result.value;
  EXPECT_EQ(data["rows"][0]["name"].text(), "Ann");
  // Any lookup that does not fit its value returns a reference to one shared null. Comparing
  // addresses with json_null() proves this, and further lookups on that null keep returning it.
  EXPECT_EQ(&data["rows"][3]["name"], &json_null());  // index past the end
  EXPECT_EQ(&data["missing"]["x"][0], &json_null());
  EXPECT_EQ(&data["n"]["x"], &json_null());  // a key in a number
  EXPECT_EQ(&data["s"][0], &json_null());    // an index in a string
  EXPECT_EQ(&data[0], &json_null());         // an index in an object
  EXPECT_EQ(&data["rows"]["name"], &json_null());
  EXPECT_TRUE(json_null().is_null());
  EXPECT_TRUE(json_null()["a"][1].is_null());

  // Accessors used on the wrong kind give empty results: false, "", 0 or an empty list. They do
  // not fail.
  EXPECT_FALSE(data["s"].boolean());  // the string "true" is no boolean
  EXPECT_EQ(data["rows"].text(), "");
  EXPECT_EQ(data["n"].size(), 0u);
  EXPECT_TRUE(data["n"].items().empty());
  EXPECT_TRUE(data["rows"].members().empty());
  EXPECT_TRUE(data.items().empty());
  EXPECT_EQ(data.members().size(), 3u);
}

// Copies own their texts and containers: the copy outlives the original, and a moved-from value
// is null.
TEST(JsonValue, CopiesAndMovesOwnTheirContent) {
  // The document holds a short text, one over fourteen bytes, a twenty-digit number and nested
  // containers, so a copy covers each kind of storage.
  const std::string document =
      R"({"short":"ab","long":"a text longer than fourteen bytes","n":12345678901234567890,)"
      R"("list":[true,null,{"k":"v"}]})";
  JsonValue copy;
  {
    JsonParseResult result = parse_json(document);
    ASSERT_TRUE(result.ok()) << result.error;
    // The copy is taken inside the block and read after result is destroyed, which shows that it
    // owns its content.
    copy = result.value;
    JsonValue moved(std::move(result.value));
    EXPECT_TRUE(result.value.is_null());
    EXPECT_EQ(to_compact_json(moved), to_compact_json(copy));
  }
  EXPECT_EQ(copy["long"].text(), "a text longer than fourteen bytes");
  EXPECT_EQ(to_compact_json(copy), round_trip(document));

  JsonValue second(copy);
  const JsonValue& same = second;
  second = same;  // self-assignment keeps the value
  // Replacing copy after second was made from it must leave second whole, so the two share no
  // storage.
  copy = JsonValue::make_string("replaced by a text that is long enough");
  EXPECT_EQ(second["list"][2]["k"].text(), "v");
  JsonValue third = JsonValue::make_number("7");
  // Move-assigning over a number must drop the number and take on the whole tree.
  third = std::move(second);
  EXPECT_EQ(to_compact_json(third), round_trip(document));
}

TEST(JsonValue, MakersBuildEachKind) {
  // make_number takes the literal text, so "-1.50" is written as it stands. A default JsonValue()
  // is null.
  JsonValue::Object members;
  members.emplace_back("b", JsonValue::make_boolean(true));
  members.emplace_back("n", JsonValue::make_number("-1.50"));
  JsonValue::Array items;
  items.push_back(JsonValue::make_string("x\"y"));
  items.push_back(JsonValue::make_object(std::move(members)));
  items.push_back(JsonValue());
  const JsonValue value = JsonValue::make_array(std::move(items));
  EXPECT_EQ(to_compact_json(value), R"(["x\"y",{"b":true,"n":-1.50},null])");
}

TEST(JsonValueToText, WritesNumbersFromTheirDigits) {
  // value_to_text moves the exponent into the digits and keeps the literal's count of significant
  // digits. For example, "2.50e1" becomes "25.0" and "100e-2" becomes "1.00". Plain form holds up
  // to 20 integer digits or 17 decimal places, and beyond that one digit goes before the point
  // with an exponent: "1e20" stays "1e20". A zero drops its decimals ("0.00" gives "0") but keeps
  // its minus sign.
  const struct {
    std::string_view literal, text;
  } cases[] = {
      {"2.50", "2.50"},
      {"0.05", "0.05"},
      {"0.00", "0"},
      {"1e3", "1000"},
      {"1.0", "1.0"},
      {"-7", "-7"},
      {"1.5e3", "1500"},
      {"2.50e1", "25.0"},
      {"1E2", "100"},
      {"1e-2", "0.01"},
      {"0", "0"},
      {"-0", "-0"},
      {"-0.0e5", "-0"},
      {"0e-30", "0"},
      {"0.50", "0.50"},
      {"100e-2", "1.00"},
      {"123.456e-1", "12.3456"},
      {"-1.5E-3", "-0.0015"},
      {"-12.5e+1", "-125"},
      {"12345678901234567890", "12345678901234567890"},  // 20 digits stay plain
      {"1e19", "10000000000000000000"},
      {"1e20", "1e20"},
      {"123456789012345678901", "1.23456789012345678901e20"},
      {"1.2345e25", "1.2345e25"},
      {"-1.2345e25", "-1.2345e25"},
      {"0.00000000000000001", "0.00000000000000001"},  // 17 decimals stay plain
      {"0.000000000000000001", "1e-18"},
      {"1e-20", "1e-20"},
      {"-0.00000000000000000123", "-1.23e-18"},
      {"1.000000000000000000", "1.000000000000000000e0"},
  };
  for (const auto& c : cases) {
    const JsonParseResult result = parse_json(c.literal);
    ASSERT_TRUE(result.ok()) << c.literal << ": " << result.error;
    EXPECT_EQ(value_to_text(result.value), c.text) << c.literal;
  }
}

TEST(JsonValueToText, KeepsExponentsTooLongForSixtyFourBits) {
  // Fault: exponents were cut off at 10^15, so a longer one wrote another number, and that text
  // read back as yet another (found by fuzzing the reader).
  const struct {
    std::string_view literal, text;
  } cases[] = {
      {"39e+99999999999999999999", "3.9e100000000000000000000"},
      {"39e-99999999999999999999", "3.9e-99999999999999999998"},
      {"-0.0001e10000000000000000", "-1e9999999999999996"},
      {"12.5e-0000000000000000000001", "1.25"},
      {"1e999999999999999", "1e999999999999999"},
      {"10e999999999999999", "1.0e1000000000000000"},
      {"0e99999999999999999999", "0"},
  };
  for (const auto& c : cases) {
    const JsonParseResult result = parse_json(c.literal);
    ASSERT_TRUE(result.ok()) << c.literal << ": " << result.error;
    const std::string text = value_to_text(result.value);
    EXPECT_EQ(text, c.text) << c.literal;
    // Reading the written text and writing it again must give the same text, so the output is
    // stable under another round trip.
    EXPECT_EQ(value_to_text(parse_json(text).value), text) << c.literal;
  }
}

TEST(JsonValueToText, WritesOtherKinds) {
  // Strings are written raw, with no escaping or quotes, and arrays and objects write "null".
  const struct {
    std::string_view json, text;
  } cases[] = {
      {R"(" <a & b> \"q\" ")", " <a & b> \"q\" "},
      {R"("")", ""},
      {"true", "true"},
      {"false", "false"},
      {"null", "null"},
      {"[1,2]", "null"},
      {R"({"a":1})", "null"},
  };
  for (const auto& c : cases) {
    const JsonParseResult result = parse_json(c.json);
    ASSERT_TRUE(result.ok()) << c.json << ": " << result.error;
    EXPECT_EQ(value_to_text(result.value), c.text) << c.json;
  }
}

TEST(JsonAppendString, EscapesQuotesBackslashesAndControls) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string_view("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\"\x7f \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    // out starts as "x" to show that append_json_string appends. substr(1) then checks only what
    // it added.
    std::string out = "x";
    append_json_string(out, c.in);
    EXPECT_EQ(std::string_view(out).substr(1), c.out) << c.in;
  }
}

TEST(JsonCompact, WritesValuesCompactly) {
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"[ 1e3 , 2.50 , -0.0 , 1E2 ]", "[1000,2.50,-0,100]"},
      {R"("\u0041\u00e9\/\n\u001F")", "\"A\xC3\xA9/\\n\\u001f\""},
      {R"({ "a" : 1 , "a" : [ ] , "b\"" : { } })", R"({"a":1,"a":[],"b\"":{}})"},
      {"[null,true,false,[[]],{\"k\":{\"k\":null}}]",
       "[null,true,false,[[]],{\"k\":{\"k\":null}}]"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_trip(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace morvane
