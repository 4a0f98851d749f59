#!/usr/bin/env python3
"""Runs clang's thread-safety analysis over every file of src/ and fails on any
finding. The build is g++ with libstdc++, whose std::mutex carries no
annotations, so this pass compiles the same files (flags from the build's
compile_commands.json) with -fsyntax-only against libc++ and
_LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS. Only the thread-safety warnings are
on, as errors; every other diagnostic is the g++ build's business.

Usage: check_thread_safety.py <build dir>/compile_commands.json [file ...]
VELMORA_TSA_JOBS sets how many clang processes run at once.
"""
import json
import os
import shlex
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

CLANG = os.environ.get("VELMORA_CLANG", "clang++")
FLAGS = [
    "-fsyntax-only", "-stdlib=libc++", "-D_LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS",
    "-Wno-everything", "-Wthread-safety", "-Werror=thread-safety",
]


def clang_args(entry):
    """The entry's compile command with the compiler, output, sanitizer and
    warning flags taken out and the analysis flags put in."""
    argv = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    out = [CLANG]
    skip = False
    for arg in argv[1:]:
        if skip:
            skip = False
            continue
        if arg in ("-o", "-c"):
            skip = arg == "-o"
            continue
        if arg.startswith(("-fsanitize", "-fno-sanitize", "-W", "-g")) or arg == entry["file"]:
            continue
        out.append(arg)
    return out + FLAGS + [entry["file"]]


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if shutil.which(CLANG) is None:
        print(f"check_thread_safety: {CLANG} not found; scripts/deps.sh installs clang and libc++-dev",
              file=sys.stderr)
        return 1
    db_path = sys.argv[1]
    src = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "src") + os.sep
    with open(db_path, encoding="utf-8") as f:
        entries = [e for e in json.load(f) if os.path.abspath(e["file"]).startswith(src)]
    only = {os.path.abspath(p) for p in sys.argv[2:]}
    if only:
        entries = [e for e in entries if os.path.abspath(e["file"]) in only]
    if not entries:
        print(f"check_thread_safety: no file of {src} in {db_path}", file=sys.stderr)
        return 1

    def check(entry):
        r = subprocess.run(clang_args(entry), cwd=entry["directory"], capture_output=True, text=True)
        return entry["file"], r.returncode, r.stderr

    jobs = int(os.environ.get("VELMORA_TSA_JOBS", "0")) or min(8, os.cpu_count() or 4)
    failed = 0
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, rc, err in pool.map(check, entries):
            if rc != 0:
                failed += 1
                sys.stderr.write(err if err else f"{path}: clang exited {rc}\n")
    if failed:
        print(f"check_thread_safety: {failed} of {len(entries)} files fail the lock analysis", file=sys.stderr)
        return 1
    print(f"check_thread_safety: {len(entries)} files pass the lock analysis")
    return 0


if __name__ == "__main__":
    sys.exit(main())
