// The result lines of the UI benchmarks, in the form scripts/bench.sh gathers
// into the table `make bench` ends with (as bench/bench_support.h prints them):
//   result: <bench> | <figure> | <value> | <target> | met | <how measured>
import { readFileSync } from "node:fs";

export function loadAverage() {
  return readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
}

export function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : 0;
}

function number(v) {
  const a = Math.abs(v);
  return a >= 100 || a === 0 ? v.toFixed(0) : a >= 10 ? v.toFixed(1) : v.toFixed(2);
}

// `goal` is "atMost" or "atLeast"; returns whether the target was met.
export function report(bench, figure, value, goal, target, unit, measured) {
  const met = Number.isFinite(value) && (goal === "atMost" ? value <= target : value >= target);
  console.log(
    `result: ${bench} | ${figure} | ${number(value)}${unit} | ${goal === "atMost" ? "<=" : ">="} ${number(target)}${unit} | ` +
      `${met ? "met" : "MISSED"} | ${measured}, load ${loadAverage()}`,
  );
  return met;
}
