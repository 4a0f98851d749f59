#include "journal/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

struct RedactRow {
  const char* label;
  std::string input;
  std::string expected;
};

TEST(Redact, Table) {
  const RedactRow rows[] = {
      {"upper-case PASSWORD assignment keeps name and command",
       "DB_PASSWORD=hunter2 npm run deploy", "DB_PASSWORD=*** npm run deploy"},
      {"quoted Authorization header keeps the words, masks the token inside the quotes",
       "curl -H 'Authorization: Bearer abc.def-123' https://api.example.com",
       "curl -H 'Authorization: Bearer ***' https://api.example.com"},
      {"Basic scheme word is kept", "curl -H \"authorization: Basic dXNlcjpwYXNz\"",
       "curl -H \"authorization: Basic ***\""},
      {"bare Bearer masks the next piece", "Bearer abc123", "Bearer ***"},
      {"piece after -p", "mysql -u root -p hunter2 db", "mysql -u root -p *** db"},
      {"--password=value keeps its beginning", "tool --password=hunter2 run",
       "tool --password=*** run"},
      {"--token with a quoted value keeps the quotes", "gh --token \"abcdef\" x",
       "gh --token \"***\" x"},
      {"flag at the end masks nothing", "login --secret", "login --secret"},
      {"URL password goes, user and host stay", "git clone https://alice:pa55@github.com/o/r.git",
       "git clone https://alice:***@github.com/o/r.git"},
      {"URL with a user only is unchanged", "git clone https://alice@github.com/o/r.git",
       "git clone https://alice@github.com/o/r.git"},
      {"vendor key of 16+ bytes", "export KEY=sk-ant-api03-abcdefghijk", "export ***"},
      {"vendor prefix under 16 bytes is not a credential", "echo sk-abcdefghij", "echo sk-abcdefghij"},
      {"GitHub token", "echo ghp_abcdefghijklmnopqrstu", "echo ***"},
      {"fine-grained GitHub token in quotes", "'github_pat_11ABCDEFG0123456789'", "'***'"},
      {"Slack bot token", "xoxb-1234567890-abcdef", "***"},
      {"AWS key id is case-sensitive", "AKIAIOSFODNN7EXAMPLE akiaiosfodnn7example",
       "*** akiaiosfodnn7example"},
      {"Google API key", "key:AIzaSyA-1234567890abcdef", "key:AIzaSyA-1234567890abcdef"},
      {"Google API key at the start", "AIzaSyA-1234567890abcdef", "***"},
      {"JSON Web Token", "jwt eyJhbGciOiJIUzI1NiJ9.e30.sig", "jwt ***"},
      {"quoted secret assignment drops the quotes", "\"API_KEY=abc\" run", "API_KEY=*** run"},
      {"auth in a name counts", "AUTH_HEADER=x", "AUTH_HEADER=***"},
      {"assignment without a value is left alone", "TOKEN= ls", "TOKEN= ls"},
      {"harmless assignment stays", "FOO=bar ls", "FOO=bar ls"},
      {"two blanks survive as two blanks", "ls  -la   /tmp", "ls  -la   /tmp"},
      {"empty pieces between flag and value keep the flag armed", "-p  hunter2", "-p  ***"},
      {"KELVIN SIGN lower-cases to k", "TO\u212AEN=abc", "TO\u212AEN=***"},
      {"empty text", "", ""},
  };
  for (const RedactRow& row : rows) {
    EXPECT_EQ(redact_secrets(row.input), row.expected) << row.label;
  }
}

TEST(Redact, IsStableWhenAppliedTwice) {
  // The loader redacts keys the writer already redacted; a second pass must
  // not change them, or history counts would stop matching.
  const std::string once = redact_secrets("curl -H 'Authorization: Bearer tok' -p pw https://a:b@h");
  EXPECT_EQ(redact_secrets(once), once);
}

}  // namespace
}  // namespace velmora
