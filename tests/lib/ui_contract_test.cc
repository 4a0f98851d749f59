// Every command the dispatcher knows is in the UI's contract under the same
// name with the same argument keys in the same order; the keys declared beside
// the table are the ones the command's work reads, each with the type the
// contract gives it; and the error kinds the answers carry are the contract's.
// Every command of the table is checked: one whose work cannot be found in
// the command sources fails, it is never skipped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "lib/commands.h"
#include "util/answer_envelope.h"
#include "util/json.h"

namespace velmora::test {
namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

OJson contract() {
  const OJson j = parse_ordered_or_discarded(slurp(std::string(VELMORA_SOURCE_DIR) + "/ui/src/contract.json"));
  EXPECT_TRUE(j.is_object()) << "ui/src/contract.json does not parse";
  return j;
}

std::vector<std::string> keys_of(const OJson& args) {
  std::vector<std::string> out;
  for (const auto& [k, v] : args.items()) out.push_back(k);
  return out;
}

TEST(UiContract, EveryDispatcherCommandIsInTheContractWithItsArgumentKeys) {
  const OJson c = contract();
  ASSERT_TRUE(c.contains("commands"));
  const auto names = command_names();
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(c["commands"].contains(name)) << name << " is not in ui/src/contract.json";
    const std::vector<std::string>* declared = command_argument_keys(name);
    ASSERT_NE(declared, nullptr) << name << " has no argument keys beside its table entry";
    ASSERT_TRUE(c["commands"][name]["args"].is_object());
    EXPECT_EQ(*declared, keys_of(c["commands"][name]["args"]));
  }
}

// The command sources: the table and every area's group file.
std::string command_sources() {
  std::string src;
  for (const auto& file : std::filesystem::directory_iterator(std::string(VELMORA_SOURCE_DIR) + "/src/lib")) {
    const std::string name = file.path().filename().string();
    if (name.starts_with("commands") && name.ends_with(".cc")) src += slurp(file.path().string()) + "\n";
  }
  return src;
}

// The body of a function from its opening brace at `open` to the matching
// one, string literals skipped.
std::string body_from(const std::string& src, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < src.size(); ++i) {
    const char ch = src[i];
    if (ch == '"') {
      for (++i; i < src.size() && src[i] != '"'; ++i) {
        if (src[i] == '\\') ++i;
      }
    } else if (ch == '{') {
      ++depth;
    } else if (ch == '}' && --depth == 0) {
      return src.substr(open, i - open + 1);
    }
  }
  return src.substr(open);
}

// Whether an argument read with `reader` may have the contract's `type`. Text
// may be narrowed to a set of words for the UI; `any` passes any value on.
bool reader_fits(const std::string& reader, const std::string& type) {
  const bool nullable = type.starts_with("?");
  const std::string base = nullable ? type.substr(1) : type;
  const bool optional = reader.starts_with("opt_");
  const std::string kind = optional ? reader.substr(4) : reader;
  if (kind == "any") return true;
  if (optional != nullable) return false;
  if (kind == "text") return base == "string" || base.starts_with("'");
  if (kind == "variant") return base.starts_with("'");
  if (kind == "boolean") return base == "boolean";
  if (kind == "number" || kind == "uint" || kind == "int64") return base == "number";
  if (kind == "texts") return base == "string[]";
  if (kind == "uints") return base == "number[]";
  if (kind == "object") return base.ends_with("{}") || base.starts_with("@");
  return false;
}

TEST(UiContract, DeclaredKeysAreTheKeysTheCommandsReadWithTheContractsTypes) {
  const OJson c = contract();
  const std::string src = command_sources();
  // Each table entry: {"name", {M::kMode, work, ...
  std::map<std::string, std::string> work_of;
  const std::regex entry(R"re(\{"([a-z_]+)",\s*\{\s*M::k\w+,\s*(\w+))re");
  for (std::sregex_iterator it(src.begin(), src.end(), entry), end; it != end; ++it) work_of[(*it)[1]] = (*it)[2];
  const std::regex call(R"re(a\.(\w+)\("([A-Za-z]+)")re");
  for (const std::string& name : command_names()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(work_of.contains(name)) << "no table entry for " << name << " in src/lib/commands*.cc";
    const std::string& fn = work_of[name];
    const std::regex head("Result<O?Json> " + fn + R"(\(CommandContext&( \w+)?, const ArgReader&( \w+)?\) \{)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(src, m, head)) << "the work " << fn << " of " << name << " is not in src/lib/commands*.cc";
    const std::string body = body_from(src, static_cast<std::size_t>(m.position(0) + m.length(0) - 1));
    std::vector<std::string> read;
    for (std::sregex_iterator r(body.begin(), body.end(), call), e; r != e; ++r) {
      const std::string reader = (*r)[1], key = (*r)[2];
      read.push_back(key);
      const OJson& args = c["commands"][name]["args"];
      if (!args.contains(key)) continue;  // the key comparison below reports it
      const std::string type = args[key].get<std::string>();
      EXPECT_TRUE(reader_fits(reader, type)) << name << "." << key << " is read with " << reader << " but typed " << type;
    }
    EXPECT_EQ(read, *command_argument_keys(name)) << "keys read in the order of the body";
  }
}

TEST(UiContract, EventsErrorKindsAndShapesAreWellFormed) {
  const OJson c = contract();
  for (const auto& [name, spec] : c["events"].items()) {
    EXPECT_TRUE(name.starts_with("rozid://") || name.starts_with("chat://") || name.starts_with("term://")) << name;
    EXPECT_TRUE(spec.contains("payload") && spec["payload"].is_string()) << name;
  }
  EXPECT_TRUE(c["events"].contains("rozid://state"));
  // The UI does not listen to this one.
  EXPECT_FALSE(c["events"].contains("rozid://themes"));
  // refresh_vault is the back end's (so it is listed), but the UI never calls it.
  EXPECT_TRUE(c["commands"].contains("refresh_vault"));
  for (const auto& file : std::filesystem::recursive_directory_iterator(std::string(VELMORA_SOURCE_DIR) + "/ui/src")) {
    if (file.path().extension() != ".ts") continue;
    EXPECT_EQ(slurp(file.path().string()).find("C.refresh_vault"), std::string::npos) << file.path();
  }

  std::set<std::string> named;
  for (ErrorKind k : {ErrorKind::kOther, ErrorKind::kTransientLocation, ErrorKind::kNotFound, ErrorKind::kConflict,
                      ErrorKind::kInvalid, ErrorKind::kTimedOut}) {
    named.insert(std::string(error_kind_name(k)));
  }
  const auto listed = c["errorKinds"].get<std::vector<std::string>>();
  EXPECT_EQ(named, std::set<std::string>(listed.begin(), listed.end()));
}

}  // namespace
}  // namespace velmora::test
