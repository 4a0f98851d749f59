#!/usr/bin/env python3
"""A small stand-in for the agents' model APIs on 127.0.0.1, for tests.

Claude Code (POST /v1/messages, streamed): a request whose tools include Bash
and whose last user message carries no tool_result is answered with one Bash
tool call running STANDIN_COMMAND; every other request gets a short text that
ends the turn. Codex (POST /v1/responses, streamed) gets the same script with
exec_command (STANDIN_USAGE and STANDIN_NO_TOOL change the Claude answers;
see below). Prints the bound port on its first line, logs each request path
to STANDIN_LOG when set, and exits after STANDIN_LIFETIME seconds (default 600).

Markers in the last user message's text, for chat tests: "NOTOOL" answers
with text at once; "SLOW" streams the text over STANDIN_SLOW_SECS seconds
(default 30); "PAUSE" holds the answer for two seconds, so a turn sent
right after it finds this one still running; "WRITE:<path>" and
"EDIT:<path>" call Write (a short note) or Edit ("TODO" to "DONE") on that
path in place of Bash, for history tests.
STANDIN_BODIES, when set, receives every Claude request body, one JSON line
each.
"""
import json
import os
import re
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

COMMAND = os.environ.get("STANDIN_COMMAND", "echo standin")
# STANDIN_USAGE: the usage object of every Claude answer (JSON); STANDIN_NO_TOOL:
# answer with text only, so one prompt costs exactly one model turn.
USAGE = json.loads(os.environ["STANDIN_USAGE"]) if os.environ.get("STANDIN_USAGE") else None
NO_TOOL = os.environ.get("STANDIN_NO_TOOL") == "1"
# STANDIN_CODEX_USAGE: the "usage" of every Codex response.completed (JSON);
# STANDIN_CODEX_HEADERS: extra response headers of every Codex answer (a JSON
# object, for the rate-limit windows).
CODEX_USAGE = json.loads(os.environ["STANDIN_CODEX_USAGE"]) if os.environ.get("STANDIN_CODEX_USAGE") else None
CODEX_HEADERS = json.loads(os.environ["STANDIN_CODEX_HEADERS"]) if os.environ.get("STANDIN_CODEX_HEADERS") else {}
LOG = os.environ.get("STANDIN_LOG")
BODIES = os.environ.get("STANDIN_BODIES")
SLOW_SECS = float(os.environ.get("STANDIN_SLOW_SECS", "30"))
counter = {"n": 0}
lock = threading.Lock()


def next_id(prefix):
    with lock:
        counter["n"] += 1
        return "%s_%06d" % (prefix, counter["n"])


def log(line):
    if LOG:
        with lock, open(LOG, "a") as f:
            f.write(line + "\n")


def sse(events):
    out = []
    for name, data in events:
        if name:
            out.append("event: %s\n" % name)
        out.append("data: %s\n\n" % json.dumps(data))
    return "".join(out).encode()


def has_tool_result(messages):
    if not messages:
        return False
    last = messages[-1]
    content = last.get("content")
    if isinstance(content, list):
        return any(isinstance(c, dict) and c.get("type") == "tool_result" for c in content)
    return False


def last_user_text(messages):
    for m in reversed(messages or []):
        if not isinstance(m, dict) or m.get("role") != "user":
            continue
        content = m.get("content")
        if isinstance(content, str):
            return content
        if isinstance(content, list):
            return " ".join(c.get("text", "") for c in content if isinstance(c, dict) and c.get("type") == "text")
        return ""
    return ""


def claude_answer(req):
    model = req.get("model", "stand-in")
    tools = [t.get("name") for t in req.get("tools") or [] if isinstance(t, dict)]
    said = last_user_text(req.get("messages"))
    slow = "SLOW" in said
    use_tool = ("Bash" in tools and not has_tool_result(req.get("messages") or [])
                and "NOTOOL" not in said and not slow and not NO_TOOL)
    usage = dict(USAGE) if USAGE else {"input_tokens": 10, "output_tokens": 5, "cache_creation_input_tokens": 0,
                                       "cache_read_input_tokens": 0}
    events = [("message_start", {"type": "message_start", "message": {
        "id": next_id("msg"), "type": "message", "role": "assistant", "model": model,
        "content": [], "stop_reason": None, "stop_sequence": None, "usage": usage}})]
    name, tool_input = "Bash", {"command": COMMAND, "description": "stand-in step"}
    edit = re.search(r"\b(WRITE|EDIT):(\S+)", said)
    if edit:
        name = "Write" if edit.group(1) == "WRITE" else "Edit"
        use_tool = use_tool or (name in tools and not has_tool_result(req.get("messages") or []))
        tool_input = ({"file_path": edit.group(2), "content": "# 노트\n그래프와 변경 보기 시험\n"} if name == "Write"
                      else {"file_path": edit.group(2), "old_string": "TODO", "new_string": "DONE"})
    if use_tool:
        events += [
            ("content_block_start", {"type": "content_block_start", "index": 0, "content_block": {
                "type": "tool_use", "id": next_id("toolu"), "name": name, "input": {}}}),
            ("content_block_delta", {"type": "content_block_delta", "index": 0, "delta": {
                "type": "input_json_delta",
                "partial_json": json.dumps(tool_input)}}),
            ("content_block_stop", {"type": "content_block_stop", "index": 0}),
        ]
        stop = "tool_use"
    else:
        events += [
            ("content_block_start", {"type": "content_block_start", "index": 0,
                                     "content_block": {"type": "text", "text": ""}}),
            ("content_block_delta", {"type": "content_block_delta", "index": 0,
                                     "delta": {"type": "text_delta", "text": "stand-in done"}}),
            ("content_block_stop", {"type": "content_block_stop", "index": 0}),
        ]
        stop = "end_turn"
    events += [
        ("message_delta", {"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None},
                           "usage": {"output_tokens": usage.get("output_tokens", 5)}}),
        ("message_stop", {"type": "message_stop"}),
    ]
    if slow:
        return events
    return sse(events)


def codex_answer(req):
    items = req.get("input") or []
    answered = any(isinstance(i, dict) and i.get("type") == "function_call_output" for i in items)
    if answered:
        item = {"type": "message", "role": "assistant", "id": next_id("msg"),
                "content": [{"type": "output_text", "text": "stand-in done"}]}
    else:
        item = {"type": "function_call", "id": next_id("fc"), "call_id": next_id("call"),
                "name": "exec_command",
                "arguments": json.dumps({"cmd": COMMAND, "sandbox_permissions": "require_escalated",
                                         "justification": "stand-in step"})}
    completed = {"id": next_id("resp")}
    if CODEX_USAGE:
        completed["usage"] = CODEX_USAGE
    return sse([(None, {"type": "response.output_item.done", "item": item}),
                (None, {"type": "response.completed", "response": completed})])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, ctype="application/json", headers=None):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        for name, value in (headers or {}).items():
            self.send_header(name, str(value))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def stream_slowly(self, events):
        # A long answer: the events before the text's end at once, then one
        # text piece a second, so a test can interrupt the turn mid-stream.
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        try:
            head, tail = events[:3], events[3:]
            self.wfile.write(sse(head))
            self.wfile.flush()
            end = time.time() + SLOW_SECS
            while time.time() < end:
                time.sleep(1)
                self.wfile.write(sse([("content_block_delta", {"type": "content_block_delta", "index": 0,
                                       "delta": {"type": "text_delta", "text": " ..."}})]))
                self.wfile.flush()
            self.wfile.write(sse(tail))
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            pass

    def do_GET(self):
        log("GET " + self.path)
        self.reply(200, b"{}")

    def do_HEAD(self):
        self.reply(200, b"")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        log("POST " + self.path)
        try:
            req = json.loads(raw or b"{}")
        except ValueError:
            req = {}
        path = self.path.split("?")[0]
        if path.endswith("/count_tokens"):
            self.reply(200, b'{"input_tokens": 10}')
        elif path.endswith("/v1/messages"):
            if BODIES:
                with lock, open(BODIES, "a") as f:
                    f.write(json.dumps(req) + "\n")
            answer = claude_answer(req)
            if "PAUSE" in last_user_text(req.get("messages")):
                time.sleep(2)
            if isinstance(answer, list):
                self.stream_slowly(answer)
            else:
                self.reply(200, answer, "text/event-stream")
        elif path.endswith("/responses"):
            self.reply(200, codex_answer(req), "text/event-stream", CODEX_HEADERS)
        else:
            self.reply(200, b"{}")


def main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    lifetime = float(os.environ.get("STANDIN_LIFETIME", "600"))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Ends with its parent (stdin closes) or after its lifetime.
    deadline = time.time() + lifetime
    while time.time() < deadline:
        if sys.stdin.readline() == "":
            break
    server.shutdown()


if __name__ == "__main__":
    main()
