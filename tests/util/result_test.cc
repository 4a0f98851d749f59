// The error helpers: an error passes up through VELMORA_ASSIGN_OR_RETURN and
// VELMORA_RETURN_IF_ERROR with its text and its kind, and a value is taken
// only when there is one.
#include "util/result.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

Result<int> parse_digit(const std::string& s) {
  if (s.size() == 1 && s[0] >= '0' && s[0] <= '9') return Result<int>::Ok(s[0] - '0');
  if (s == "tmp") return Result<int>::Err("임시 위치", ErrorKind::kTransientLocation);
  return Result<int>::Err("숫자가 아니에요: " + s);
}

Status check_small(int n) {
  if (n > 5) return Status::Err("너무 커요");
  return Status::Ok();
}

// Reads two digits and their sum must be small; every failure passes up unchanged.
Result<std::string> sum_text(const std::string& a, const std::string& b, int* reached) {
  VELMORA_ASSIGN_OR_RETURN(const int x, parse_digit(a));
  *reached = 1;
  VELMORA_ASSIGN_OR_RETURN(int y, parse_digit(b));
  *reached = 2;
  VELMORA_RETURN_IF_ERROR(check_small(x + y));
  return Result<std::string>::Ok(std::to_string(x + y));
}

Status sum_status(const std::string& a, const std::string& b) {
  int reached = 0;
  VELMORA_RETURN_IF_ERROR(sum_text(a, b, &reached));
  return Status::Ok();
}

TEST(ResultHelpers, ErrorsPassUpWithTextAndKindAndStopAtTheFirst) {
  struct Row {
    const char* label;
    std::string a, b;
    std::string value_or_error;
    ErrorKind kind;
    int reached;
  } rows[] = {
      {"both read", "2", "3", "5", ErrorKind::kOther, 2},
      {"first fails, second never read", "x", "tmp", "숫자가 아니에요: x", ErrorKind::kOther, 0},
      {"second fails with its kind", "1", "tmp", "임시 위치", ErrorKind::kTransientLocation, 1},
      {"a Status fails a Result", "4", "4", "너무 커요", ErrorKind::kOther, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    int reached = 0;
    const Result<std::string> r = sum_text(row.a, row.b, &reached);
    EXPECT_EQ(reached, row.reached);
    if (r.ok()) {
      EXPECT_EQ(*r, row.value_or_error);
      EXPECT_TRUE(sum_status(row.a, row.b).ok());
    } else {
      EXPECT_EQ(r.error(), row.value_or_error);
      EXPECT_EQ(r.kind(), row.kind);
      const Status s = sum_status(row.a, row.b);
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), row.value_or_error);
      EXPECT_EQ(s.kind(), row.kind);
    }
  }
}

}  // namespace
}  // namespace velmora
