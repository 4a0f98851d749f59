#include "journal/entry.h"

#include <exception>

#include "util/json.h"

namespace velmora {

bool write_decision_entry(const Entry& entry, std::string& out) {
  try {
    OJson line = OJson::object();
    line["ts"] = entry.ts;
    line["sid"] = entry.sid;
    line["name"] = entry.name;
    line["cwd"] = entry.cwd;
    line["kind"] = entry.kind;
    if (entry.tool) line["tool"] = *entry.tool;
    if (entry.key) line["key"] = *entry.key;
    if (entry.result) line["result"] = *entry.result;
    if (entry.via) line["via"] = *entry.via;
    if (entry.wait_ms) line["waitMs"] = *entry.wait_ms;
    // Invalid UTF-8 in a field comes out as U+FFFD, so every line on disk
    // stays readable by the loader.
    out += dump_compact(line);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace velmora
