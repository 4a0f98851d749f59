/*
 * Hands out terminal ids and turns registry entries into the copies and JSON that the UI receives.
 * term_info copies one entry, list_terminals does so for the whole map under the lock, and
 * emit_term_list renders those copies after the lock is released and sends them as one event.
 */
#include "pty/registry.h"

namespace velmora {

// fetch_add returns the old value, hence the + 1: a counter at 0 yields id 1.
uint32_t next_terminal_id(Terms& terms) { return terms.next_id.fetch_add(1) + 1; }

TermInfo term_info(const TermEntry& e) {
  TermInfo t;
  t.id = e.id;
  t.kind = e.kind;
  t.title = e.title;
  t.cwd = e.cwd;
  t.pid = e.pid;
  t.started = e.started;
  t.exited = e.exited;
  t.code = e.code;
  t.sid = e.sid;
  t.slept = e.slept;
  // Without a shared output time, the start time stands in.
  t.last_output = e.last_output ? e.last_output->load() : e.started;
  t.last_input = e.last_input;
  return t;
}

OJson term_info_json(const TermInfo& t) {
  OJson o = OJson::object();
  o["id"] = t.id;
  o["kind"] = t.kind;
  o["title"] = t.title;
  o["cwd"] = t.cwd;
  o["pid"] = or_null(t.pid);
  o["started"] = t.started;
  o["exited"] = or_null(t.exited);
  o["code"] = or_null(t.code);
  o["sid"] = or_null(t.sid);
  o["slept"] = t.slept;
  o["lastOutput"] = t.last_output;
  o["lastInput"] = t.last_input;
  return o;
}

std::vector<TermInfo> list_terminals(Terms& terms) {
  std::vector<TermInfo> out;
  std::lock_guard<std::mutex> lock(terms.mu);
  out.reserve(terms.entries.size());
  for (const auto& [id, e] : terms.entries) out.push_back(term_info(e));  // map order is id order
  return out;
}

void emit_term_list(Terms& terms, AppHandle& app) {
  OJson list = OJson::array();
  for (const TermInfo& t : list_terminals(terms)) list.push_back(term_info_json(t));
  app.emit_event("term://list", list);
}

}  // namespace velmora
