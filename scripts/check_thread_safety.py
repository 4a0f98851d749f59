#!/usr/bin/env python3
"""Runs clang's thread-safety analysis over every file of src/ and fails on any
finding. The build is g++ with libstdc++, whose std::mutex carries no
annotations, so this pass compiles the same files (flags from the build's
compile_commands.json) with -fsyntax-only against libc++ and
_LIBCPP_ENABLE_THREAD_SAFETY_ANNOTATIONS. Only the thread-safety warnings are
on, as errors; every other diagnostic is the g++ build's business.

A file that passed is not checked again while its command, its source and
every header clang read for it (the dependency list clang writes beside the
check) are unchanged: the list of passes, with each file's dependencies and
their sizes and modification times, is kept in thread_safety.cache.json next
to the compile commands. A finding is never kept, so it shows on every run.

Usage: check_thread_safety.py <build dir>/compile_commands.json [file ...]
VELMORA_TSA_JOBS sets how many clang processes run at once; VELMORA_TSA_CACHE=0
checks every file.
"""
import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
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

    cache_path = os.path.join(os.path.dirname(os.path.abspath(db_path)), "thread_safety.cache.json")
    use_cache = os.environ.get("VELMORA_TSA_CACHE", "1") != "0"
    passed = load_cache(cache_path) if use_cache else {}
    todo = [e for e in entries if not still_passes(passed.get(e["file"]), clang_args(e))]

    def check(entry):
        args = clang_args(entry)
        with tempfile.TemporaryDirectory() as tmp:
            dep_file = os.path.join(tmp, "deps.d")
            r = subprocess.run(args[:-1] + ["-MD", "-MF", dep_file, args[-1]], cwd=entry["directory"],
                               capture_output=True, text=True)
            deps = read_dep_file(dep_file, entry["directory"]) if r.returncode == 0 else None
        return entry, args, r.returncode, r.stderr, deps

    jobs = int(os.environ.get("VELMORA_TSA_JOBS", "0")) or min(8, os.cpu_count() or 4)
    failed = 0
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for entry, args, rc, err, deps in pool.map(check, todo):
            path = entry["file"]
            passed.pop(path, None)
            if rc != 0:
                failed += 1
                sys.stderr.write(err if err else f"{path}: clang exited {rc}\n")
            elif deps is not None:
                passed[path] = {"args": args, "deps": stamps(deps)}
    if use_cache:
        save_cache(cache_path, passed)
    if failed:
        print(f"check_thread_safety: {failed} of {len(entries)} files fail the lock analysis", file=sys.stderr)
        return 1
    print(f"check_thread_safety: {len(entries)} files pass the lock analysis "
          f"({len(todo)} checked, the others unchanged since they passed)")
    return 0


def read_dep_file(path, directory):
    """The files of a make-style dependency list, as absolute paths."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except OSError:
        return None
    text = text.replace("\\\n", " ")
    _, _, rest = text.partition(": ")
    files, word, escaped = [], "", False
    for ch in rest:
        if escaped:
            word += ch
            escaped = False
        elif ch == "\\":
            escaped = True
        elif ch.isspace():
            if word:
                files.append(word)
            word = ""
        else:
            word += ch
    if word:
        files.append(word)
    return [os.path.normpath(os.path.join(directory, f)) for f in files]


def stamps(files):
    """Size and modification time of each file; None for one that is gone."""
    out = {}
    for f in files:
        try:
            st = os.stat(f)
            out[f] = [st.st_size, st.st_mtime_ns]
        except OSError:
            out[f] = None
    return out


def still_passes(record, args):
    """True when a pass was recorded with these flags and no file it read changed."""
    if not record or record.get("args") != args:
        return False
    deps = record.get("deps") or {}
    return bool(deps) and stamps(deps.keys()) == deps


def load_cache(path):
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        return data if isinstance(data, dict) else {}
    except (OSError, ValueError):
        return {}


def save_cache(path, passed):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        json.dump(passed, f)
    os.replace(tmp, path)


if __name__ == "__main__":
    sys.exit(main())
