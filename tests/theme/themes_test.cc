// The checks a theme document passes before it is stored, one table in the
// order the checks run.
#include <gtest/gtest.h>

#include "theme/themes.h"

namespace velmora::test {
namespace {

// The id, extra and name arguments go in as raw JSON text, so the caller supplies the quotes:
// doc("12") gives a numeric id, doc("\"ab\"") a string. A non-empty extra has to start with its
// own comma, because it lands right after the name value.
std::string doc(const std::string& id, const std::string& extra = "", const std::string& name = "\"밤\"") {
  return R"({"schema":1,"id":)" + id + R"(,"name":)" + name + extra + "}";
}

// A valid document of exactly `size` bytes (padded in a free key).
std::string doc_of_size(std::size_t size) {
  // The 2 taken off below is the closing quote and brace. Sizes are in bytes, so the Hangul name
  // counts with its full UTF-8 length. A size smaller than head plus 2 would wrap the unsigned
  // subtraction.
  const std::string head = R"({"schema":1,"id":"big","name":"큰","pad":")";
  return head + std::string(size - head.size() - 2, 'a') + "\"}";
}

// Messages are compared whole, so a row that breaks several rules shows which check comes first:
// {"id":"ab"} lacks both schema and name and gets the schema message, and a run of '{' past the
// limit gets the size message although it is no JSON.
TEST(ThemeValidation, ChecksRunInOrderWithTheirMessages) {
  // Expected for banned words in keys, values and nested arrays, in any letter case and after
  // decoding. Decoding has to repeat: "&amp;#x3c;" first becomes "&#x3c;" and only then "<".
  const std::string kCode = "테마에 코드처럼 보이는 내용이 있어 받지 않았어요";
  // Schema has to be the integer 1; 1.0 and 1e0 are equal in value but are refused like the string
  // "1".
  const std::string kSchema = "schema 가 1 이 아니에요(docs/THEMES.md 형식)";
  // Length counts after filtering: "a!" keeps one character, a Hangul id none.
  const std::string kShortId = "id 는 영문·숫자·-_ 2자 이상이어야 해요";
  // The comparison also uses the filtered id. "fantasy rozid" loses its blank, becomes
  // "fantasyrozid" and so differs from the built-in "fantasy-rozid".
  const std::string kBuiltIn = "기본 테마와 같은 id 는 쓸 수 없어요(다른 id 로 바꿔 주세요)";
  struct Case {
    const char* what;
    std::string raw;
    // Sizes in the message are rounded down, so one byte over still reads 256KB.
    std::string error;  // "" when valid
    // The id after filtering and the cut to 40 characters; compared only in rows that expect
    // success.
    std::string id = "";
  } cases[] = {
      {"exactly the size limit", doc_of_size(kThemeMaxBytes), "", "big"},
      {"one byte over", doc_of_size(kThemeMaxBytes + 1), "테마 파일이 너무 커요(256KB, 최대 256KB)"},
      {"over the limit, before the JSON test", std::string(kThemeMaxBytes + 5000, '{'), "테마 파일이 너무 커요(260KB, 최대 256KB)"},
      {"an array", "[1]", "테마는 JSON 객체여야 해요"},
      {"a string holding a theme", "\"{\\\"schema\\\":1}\"", "테마는 JSON 객체여야 해요"},
      {"schema 1.0", R"({"schema":1.0,"id":"ab","name":"n"})", kSchema},
      {"schema 1e0", R"({"schema":1e0,"id":"ab","name":"n"})", kSchema},
      {"schema as a string", R"({"schema":"1","id":"ab","name":"n"})", kSchema},
      {"schema 2", R"({"schema":2,"id":"ab","name":"n"})", kSchema},
      {"no schema, no id", R"({"id":"ab"})", kSchema},
      {"id a number", doc("12"), "id 가 없어요"},
      {"id only Hangul", doc("\"밤하늘\""), kShortId},
      {"id one allowed character", doc("\"a!\""), kShortId},
      {"joseon-court", doc("\"joseon-court\""), kBuiltIn},
      {"fantasy-rozid", doc("\"fantasy-rozid\""), kBuiltIn},
      {"fantasy rozid filters to another id", doc("\"fantasy rozid\""), "", "fantasyrozid"},
      {"id with a space and a bang", doc("\"My Theme!\""), "", "MyTheme"},
      {"id over 40 characters", doc("\"" + std::string(45, 'k') + "\""), "", std::string(40, 'k')},
      {"name missing", R"({"schema":1,"id":"ab"})", "name 이 없어요"},
      {"name only spaces", doc("\"ab\"", "", "\" \\u3000 \""), "name 이 없어요"},
      {"name a number", doc("\"ab\"", "", "5"), "name 이 없어요"},
      {"OnLoad= in a free value", doc("\"ab\"", R"(,"css":"img OnLoad=x")"), kCode},
      {"<SCRIPT in a key", doc("\"ab\"", R"(,"<SCRIPT":1)"), kCode},
      {"javascript: in the name", doc("\"ab\"", "", "\"JavaScript:alert(1)\""), kCode},
      {"escaped <script in a value", doc("\"ab\"", R"(,"css":"\u003cscript>")"), kCode},
      {"escaped onerror= in a key", doc("\"ab\"", R"(,"\u006fnerror=":1)"), kCode},
      {"escaped word inside an array", doc("\"ab\"", R"(,"l":[["java\u0073cript:x"]])"), kCode},
      // What a page would read once character references are decoded and the
      // blanks an attribute or address reader skips are gone.
      {"blank before =", doc("\"ab\"", R"j(,"css":"img onerror =x")j"), kCode},
      {"tab before = after a slash", doc("\"ab\"", R"j(,"svg":"<svg/onload\t=alert(1)>")j"), kCode},
      {"blanks before = in a key", doc("\"ab\"", R"j(,"onLoad \f =":1)j"), kCode},
      {"hex reference", doc("\"ab\"", R"j(,"href":"jav&#x61;script:alert(1)")j"), kCode},
      {"upper-case hex reference", doc("\"ab\"", R"j(,"href":"&#X6A;avascript:x")j"), kCode},
      {"decimal reference with zeros, no semicolon", doc("\"ab\"", R"j(,"href":"&#0000106avascript:x")j"), kCode},
      {"named colon", doc("\"ab\"", R"j(,"href":"javascript&colon;x")j"), kCode},
      {"tab inside the scheme", doc("\"ab\"", R"j(,"href":"java&Tab;script:x")j"), kCode},
      {"named less-than", doc("\"ab\"", R"j(,"t":"&lt;script src=x>")j"), kCode},
      {"legacy less-than without semicolon", doc("\"ab\"", R"j(,"t":"&LTscript>")j"), kCode},
      {"named equals", doc("\"ab\"", R"j(,"t":"onerror&equals;x")j"), kCode},
      {"reference of a reference", doc("\"ab\"", R"j(,"t":"&amp;#x3c;script>")j"), kCode},
      {"line break inside a word", doc("\"ab\"", R"j(,"t":"java\nscript:x")j"), kCode},
      {"a blank between the words is no word", doc("\"ab\"", R"j(,"t":"on error = x, java script: y")j"), "", "ab"},
      {"references that spell nothing banned", doc("\"ab\"", R"j(,"t":"&#60;b&#62; &amp; &unknown; &#xZZ; a = b")j"), "", "ab"},
      {"nested too deep to write back", "{\"schema\":1,\"x\":" + std::string(600, '[') + std::string(600, ']') + "}",
       "JSON 이 아니에요: nesting deeper than 512"},
  };
  for (const Case& c : cases) {
    const Result<ValidTheme> r = validate_theme(c.raw);
    if (c.error.empty()) {
      // Stops the whole test, since the next line reads the value of a result that has to be ok.
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
      EXPECT_EQ(r->id, c.id) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), c.error) << c.what;
    }
  }
  const Result<ValidTheme> not_json = validate_theme("{\"schema\":");
  ASSERT_FALSE(not_json.ok());
  // rfind from position 0 can match only at the start, so this pins the prefix and leaves the
  // parser's own detail free.
  EXPECT_EQ(not_json.error().rfind("JSON 이 아니에요: ", 0), 0u) << not_json.error();
}

TEST(ThemeValidation, KeepsTheDocumentAsWritten) {
  // The keys are out of alphabetical order on purpose: an object that sorts them would list alpha
  // first and fail the comparison below.
  const Result<ValidTheme> r = validate_theme(R"({"zeta":1,"schema":1,"id":"My Theme!","name":"n","alpha":2})");
  ASSERT_TRUE(r.ok());
  // The stored document keeps the id as typed, while the separate id field of the result holds the
  // filtered form, here "MyTheme".
  EXPECT_EQ(r->doc["id"], "My Theme!");
  std::vector<std::string> keys;
  for (auto it = r->doc.begin(); it != r->doc.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "schema", "id", "name", "alpha"}));
}

}  // namespace
}  // namespace velmora::test
