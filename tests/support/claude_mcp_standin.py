#!/usr/bin/env python3
"""A stand-in for the `claude` command's MCP subcommands, for the workshop's
browser tests: "mcp add-json", "mcp remove" and "mcp get" on the Claude
folder's .claude.json (user and local scopes) and a project's .mcp.json,
the way the real tool keeps them. "mcp get" prints the server with its
values in the clear and the status line from $CLAUDE_STANDIN_STATUS (a JSON
file of name -> status text; "✓ Connected" when the name is not in it).
Every call is appended to $CLAUDE_STANDIN_LOG when that is set."""
import json
import os
import sys


def claude_json():
    base = os.environ.get("CLAUDE_CONFIG_DIR") or os.path.join(os.environ["HOME"], ".claude")
    return os.path.join(base, ".claude.json")


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        return data if isinstance(data, dict) else {}
    except (OSError, ValueError):
        return {}


def save(path, data):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(data, f, indent=2, ensure_ascii=False)
    os.replace(tmp, path)


def holder(scope, data):
    """The object whose "mcpServers" member holds the scope's servers."""
    if scope == "local":
        return data.setdefault("projects", {}).setdefault(os.getcwd(), {})
    return data


def where(scope):
    return os.path.join(os.getcwd(), ".mcp.json") if scope == "project" else claude_json()


def find(name):
    for scope in ("local", "project", "user"):
        data = load(where(scope))
        servers = holder(scope, data).get("mcpServers") or {}
        if name in servers:
            return scope, servers[name]
    return None, None


def main(argv):
    log = os.environ.get("CLAUDE_STANDIN_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as f:
            f.write(json.dumps({"cwd": os.getcwd(), "args": argv}) + "\n")
    if len(argv) < 2 or argv[0] != "mcp":
        print("unknown command", file=sys.stderr)
        return 1
    sub = argv[1]
    scope = argv[argv.index("--scope") + 1] if "--scope" in argv else "local"
    name = argv[argv.index("--") + 1] if "--" in argv else argv[-1]
    if sub == "add-json":
        config = json.loads(sys.stdin.read())
        path = where(scope)
        data = load(path)
        holder(scope, data).setdefault("mcpServers", {})[name] = config
        save(path, data)
        print(f"Added {config.get('type', 'stdio')} MCP server {name} to {scope} config")
        return 0
    if sub == "remove":
        path = where(scope)
        data = load(path)
        servers = holder(scope, data).get("mcpServers") or {}
        if name not in servers:
            print(f"No MCP server found with name: {name}", file=sys.stderr)
            return 1
        del servers[name]
        save(path, data)
        print(f"Removed MCP server {name} from {scope} config")
        return 0
    if sub == "get":
        found_scope, config = find(name)
        if config is None:
            print(f"No MCP server found with name: {name}", file=sys.stderr)
            return 1
        statuses = load(os.environ["CLAUDE_STANDIN_STATUS"]) if os.environ.get("CLAUDE_STANDIN_STATUS") else {}
        print(f"{name}:")
        print(f"  Scope: {found_scope}")
        print(f"  Status: {statuses.get(name, '✓ Connected')}")
        print(f"  Type: {config.get('type', 'stdio')}")
        if config.get("command"):
            print(f"  Command: {config['command']}")
            print(f"  Args: {' '.join(config.get('args', []))}")
        if config.get("url"):
            print(f"  URL: {config['url']}")
        for key, value in (config.get("env") or {}).items():
            print(f"  Environment: {key}={value}")
        for key, value in (config.get("headers") or {}).items():
            print(f"  Header: {key}: {value}")
        return 0
    print(f"unknown subcommand {sub}", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
