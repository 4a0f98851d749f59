#!/usr/bin/env python3
"""Two stdio MCP servers for the workshop's checks, chosen by the first argument.

  answer  answers `initialize` (and `tools/list`, `ping` and any other request
          with an empty result), one JSON-RPC message per line, as MCP's stdio
          transport frames them; ends when its input closes.
  silent  reads its input and never answers anything, and does not end when
          the input closes: only a kill ends it.

With a second argument, each writes its process id to that file first, so a
test can tell whether it still runs.
"""
import json
import os
import sys
import time


def answer():
    for line in sys.stdin:
        try:
            msg = json.loads(line)
        except ValueError:
            continue
        if not isinstance(msg, dict) or "id" not in msg or "method" not in msg:
            continue  # a notification (initialized) or a reply: nothing to say
        if msg["method"] == "initialize":
            params = msg.get("params") or {}
            result = {
                "protocolVersion": params.get("protocolVersion", "2024-11-05"),
                "capabilities": {"tools": {}},
                "serverInfo": {"name": "velmora-test-tiny", "version": "1.0.0"},
            }
        elif msg["method"] == "tools/list":
            result = {"tools": []}
        else:
            result = {}
        sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": msg["id"], "result": result}) + "\n")
        sys.stdout.flush()


def silent():
    for _ in sys.stdin:
        pass
    while True:
        time.sleep(3600)


def main():
    if len(sys.argv) > 2:
        with open(sys.argv[2], "w") as f:
            f.write(str(os.getpid()))
    {"answer": answer, "silent": silent}[sys.argv[1]]()


if __name__ == "__main__":
    main()
