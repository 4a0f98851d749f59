// The answer envelope of the UI bridge and the test socket: a value as it was
// written, an error with its text and the contract's name for its kind.
#include "util/answer_envelope.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

TEST(AnswerEnvelope, ValuesAndErrorsWithTheirKind) {
  EXPECT_EQ(answer_envelope(Result<std::string>::Ok(R"({"b":1,"a":2})")), R"({"ok":true,"result":{"b":1,"a":2}})");
  struct Row {
    ErrorKind kind;
    const char* name;
  };
  for (const Row& row : {Row{ErrorKind::kNotFound, "notFound"}, Row{ErrorKind::kConflict, "conflict"},
                         Row{ErrorKind::kInvalid, "invalid"}, Row{ErrorKind::kOther, "unavailable"},
                         Row{ErrorKind::kTransientLocation, "unavailable"}}) {
    EXPECT_EQ(answer_envelope(Result<std::string>::Err("말 \"따옴\"", row.kind)),
              std::string(R"({"ok":false,"error":"말 \"따옴\"","kind":")") + row.name + "\"}")
        << row.name;
  }
}

}  // namespace
}  // namespace velmora
