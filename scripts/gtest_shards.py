#!/usr/bin/env python3
"""Writes the CTest registrations of the GoogleTest binary's shards: one shard
per test file, which runs that file's cases in one process.

A sanitizer process costs a fixed start and a leak scan at its end; one per
case made that the larger part of a test run. Shards keep what per-case tests
gave: every case's name stands in the output ("[ RUN      ] Suite.Case" before
it runs, "[  FAILED  ]" after), and a shard's name holds its file and suites,
so `ctest -R SharedSettings` or `ctest -R shared_settings` picks it. One case
alone: `velmora_tests --gtest_filter=Suite.Case`.

The list comes from the binary itself, so a new test file or case needs no
edit anywhere. The build runs it after every link of the binary and after a
change of this script (CMakeLists.txt).

Usage: gtest_shards.py <velmora_tests> <tests folder> <output .cmake file>
"""
import json
import os
import subprocess
import sys
import tempfile
from collections import OrderedDict

ENVIRONMENT = "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1"


def cmake_quote(text, is_list=False):
    """A CMake quoted argument holding `text` as it stands (its ";" separating
    items when `is_list`)."""
    quoted = text.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$")
    return '"' + (quoted if is_list else quoted.replace(";", "\\;")) + '"'


def list_cases(binary):
    """[(file, suite, case)] in the binary's own order."""
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "list.json")
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        r = subprocess.run([binary, "--gtest_list_tests", f"--gtest_output=json:{out}"],
                           env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=120)
        if r.returncode != 0 or not os.path.exists(out):
            sys.stderr.write(r.stderr)
            raise SystemExit(f"gtest_shards: {binary} --gtest_list_tests failed ({r.returncode})")
        with open(out, encoding="utf-8") as f:
            listing = json.load(f)
    cases = []
    for suite in listing["testsuites"]:
        for case in suite["testsuite"]:
            cases.append((case.get("file", ""), suite["name"], case["name"]))
    return cases


def shard_name(path, tests_dir, suites):
    """"core/shared_settings_test:SharedSettings" for tests/core/shared_settings_test.cc."""
    rel = os.path.relpath(path, tests_dir) if path else "unknown"
    if rel.endswith(".cc"):
        rel = rel[:-3]
    return rel + ":" + ",".join(suites)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    binary, tests_dir, output = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    shards = OrderedDict()  # file -> {"suites": [...], "cases": [...]}
    for path, suite, case in list_cases(binary):
        shard = shards.setdefault(path, {"suites": [], "cases": []})
        if suite not in shard["suites"]:
            shard["suites"].append(suite)
        shard["cases"].append(f"{suite}.{case}")

    lines = [f"# Written by scripts/gtest_shards.py from {binary}; do not edit."]
    for path, shard in shards.items():
        name = shard_name(path, tests_dir, shard["suites"])
        # Exact names, not Suite.*: a suite spread over two files runs each
        # case once, in its own file's shard.
        args = [binary, "--gtest_filter=" + ":".join(shard["cases"]),
                # Cases before a death test may leave threads behind; the
                # threadsafe style re-runs the binary up to the death test.
                "--gtest_death_test_style=threadsafe"]
        lines.append("add_test(" + cmake_quote(name) + " " + " ".join(cmake_quote(a) for a in args) + ")")
        lines.append("set_tests_properties(" + cmake_quote(name) + " PROPERTIES LABELS gtest ENVIRONMENT "
                     + cmake_quote(ENVIRONMENT, is_list=True) + ")")
    text = "\n".join(lines) + "\n"
    # Written whole and renamed, so a CTest run that reads it meanwhile never
    # sees half a file; when nothing changed it is only touched, for the build.
    try:
        with open(output, encoding="utf-8") as f:
            if f.read() == text:
                os.utime(output)
                return 0
    except FileNotFoundError:
        pass
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
