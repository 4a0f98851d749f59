#include "lib/headless_app.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace velmora {
namespace {

std::vector<std::string> lines_of(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(HeadlessAppEvents, ATextPayloadGoesOutAsTheSameLineAsAJsonOne) {
  TempDir dir;
  const std::string log = dir.sub("events.jsonl");
  HeadlessApp app(log, "");
  const std::string text = R"({"adventurers":[{"id":"s\"1","name":"모험가","costKrw":null}]})";

  std::vector<std::string> seen;
  app.set_event_sink([&](const std::string& name, const OJson& p) { seen.push_back("json " + name + " " + dump_compact(p)); });
  app.emit_event("rozid://state", OJson::parse(text));
  app.emit_event_text("rozid://state", text);  // no text sink: the Json sink gets it parsed
  app.set_event_sink([&](const std::string& name, const OJson& p) { seen.push_back("json " + name + " " + dump_compact(p)); },
                     [&](const std::string& name, const std::string& t) { seen.push_back("text " + name + " " + t); });
  app.emit_event_text("rozid://state", text);

  const std::vector<std::string> lines = lines_of(log);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "{\"event\":\"rozid://state\",\"payload\":" + text + "}");
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_EQ(lines[2], lines[0]);
  EXPECT_EQ(seen, (std::vector<std::string>{"json rozid://state " + text, "json rozid://state " + text,
                                            "text rozid://state " + text}));
}

// Whether anybody takes events now: the event log always does, a sink when
// its probe (the UI bridge's count of pages) says so, and nothing else.
TEST(HeadlessAppEvents, ListenersAreTheLogOrASinkWhoseProbeSaysSo) {
  TempDir dir;
  bool page = false;
  HeadlessApp bare("", "");
  EXPECT_FALSE(bare.has_listeners());
  bare.set_event_sink([](const std::string&, const OJson&) {});
  EXPECT_TRUE(bare.has_listeners());  // a sink without a probe is always read
  bare.set_listener_probe([&] { return page; });
  EXPECT_FALSE(bare.has_listeners());
  page = true;
  EXPECT_TRUE(bare.has_listeners());

  HeadlessApp logged(dir.sub("events.jsonl"), "");
  page = false;
  logged.set_event_sink([](const std::string&, const OJson&) {});
  logged.set_listener_probe([&] { return page; });
  EXPECT_TRUE(logged.has_listeners());
}

}  // namespace
}  // namespace velmora
