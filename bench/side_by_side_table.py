#!/usr/bin/env python3
"""bench/side_by_side_table.py - the tables of one side-by-side run, from its folder.

    side_by_side_table.py DIR

DIR is what run_side_by_side.sh leaves: servers.tsv (one line per measured server: "ours" or
"peer", a short name, the harness label, its JSON file, next to which a .threads file may give
the server's thread count; a server measured in several rounds has a line per round, and its
runs are pooled), phases.tsv (phase name, start and end
in epoch seconds, exit status) and loadavg.txt (epoch seconds, then one line of /proc/loadavg).
Prints markdown: every test's median (min-max) per server with each of our builds against
the best peer, the server CPU per unit of work, and the machine's load per phase. In every
ratio column a value above 1 means ours is better: ours/best for rates, best/ours for times,
memory and CPU. Standard library only; reads nothing but DIR.
"""
import json
import os
import statistics
import sys
import time

MiB_PER_GiB = 1024
# Tests where a larger value is better; every other row (list time, idle memory) is a cost.
HIGHER_IS_BETTER = {"retr", "stor", "parallel", "sessions", "noop", "small", "retrcheck"}
UNITS = {
    "retr": "MB/s", "stor": "MB/s", "parallel": "MB/s aggregate", "sessions": "sessions/s",
    "noop": "NOOPs/s", "idle": "KiB RSS/conn", "list": "s", "small": "files/s",
    "retrcheck": "MB/s",
}


def fmt(v):
    """Three significant figures at most, as the harness prints them."""
    if v is None:
        return "-"
    if v != v:
        return "nan"
    if abs(v) >= 100:
        return "%.0f" % v
    if abs(v) >= 10:
        return "%.1f" % v
    if abs(v) >= 1:
        return "%.2f" % v
    return "%.3g" % v


def number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool) and v == v


class Stat:
    """Median, min and max of the runs that gave a value, and how many did not."""

    def __init__(self, values, failed):
        self.values = [v for v in values if number(v)]
        self.failed = failed + (len(values) - len(self.values))
        self.median = statistics.median(self.values) if self.values else None

    def cell(self):
        if not self.values:
            return "-" if not self.failed else "failed ×%d" % self.failed
        text = fmt(self.median)
        if len(self.values) > 1:
            text += " (%s–%s)" % (fmt(min(self.values)), fmt(max(self.values)))
        if self.failed:
            text += ", %d failed" % self.failed
        return text


def per_run(results, test, fn):
    """A Stat of fn(run, params) over the runs of one test in every result of one server (one
    per round), or None when it ran in none of them."""
    values, failed, seen = [], 0, False
    for result in results:
        entry = result.get("tests", {}).get(test)
        if not entry:
            continue
        seen = True
        params = result.get("params", {})
        for run in entry.get("runs", []):
            if not number(run.get("value")):
                failed += 1
                continue
            try:
                values.append(fn(run, params))
            except (KeyError, TypeError, ZeroDivisionError):
                failed += 1
    return Stat(values, failed) if seen else None


def ratio(ours, best, higher_better):
    """ours against best, oriented so that above 1 means ours is better; None when either
    value gives no meaningful quotient (no value, or a cost of zero or below: RSS that
    shrank, or CPU under the 10 ms clock tick the harness reads) on the peer's side. Such a
    cost on our side alone is infinitely better."""
    if ours is None or best is None:
        return None
    if higher_better:
        return ours / best if best > 0 else None
    if best <= 0:
        return None
    return best / ours if ours > 0 else float("inf")


def ratio_text(r):
    if r is None:
        return "-"
    return "above 1 (ours ≤ 0)" if r == float("inf") else "%.2f" % r


def load_servers(folder):
    """The servers in the order first met; a server measured in several rounds has one line
    per round, and its results are pooled."""
    servers, by_key = [], {}
    with open(os.path.join(folder, "servers.tsv")) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 4:
                continue
            kind, name, label, path = parts
            key = (kind, name)
            if key not in by_key:
                by_key[key] = {"kind": kind, "name": name, "label": label, "results": [],
                               "rounds": 0, "threads": []}
                servers.append(by_key[key])
            server = by_key[key]
            server["rounds"] += 1
            if os.path.exists(path):
                with open(path) as js:
                    server["results"].append(json.load(js))
            threads = path[:-len(".json")] + ".threads" if path.endswith(".json") else ""
            if threads and os.path.exists(threads):
                with open(threads) as t:
                    server["threads"].append(t.read().strip())
    return servers


def test_names(servers):
    names = []
    for s in servers:
        for result in s["results"]:
            for name in result.get("tests") or {}:
                if name not in names:
                    names.append(name)
    return names


def row_specs(names):
    """(row title, test, higher-is-better, value of one run) for the first table."""
    specs = []
    for name in names:
        base = name.split(":")[0]
        unit = UNITS.get(base, "")
        better = base in HIGHER_IS_BETTER
        specs.append(("%s (%s)" % (name, unit), name, better, lambda r, p: r["value"]))
        if base == "idle":
            specs.append(("%s (KiB PSS/conn)" % name, name, False,
                          lambda r, p: r["pss_kib_per_conn"]))
    return specs


def cpu_specs(names):
    """(row title, test, value of one run): server CPU per unit of work; lower is better."""
    units = {
        "retr": ("s per GiB", lambda r, p: r["server_cpu_s"] / (p["big_mib"] / MiB_PER_GiB)),
        "stor": ("s per GiB", lambda r, p: r["server_cpu_s"] / (p["big_mib"] / MiB_PER_GiB)),
        "parallel": ("s per GiB", lambda r, p: r["server_cpu_s"]
                     / (p["par_clients"] * p["mid_mib"] / MiB_PER_GiB)),
        "sessions": ("µs per session", lambda r, p: r["server_cpu_s"] / r["sessions"] * 1e6),
        "noop": ("s per 10k NOOPs", lambda r, p: r["server_cpu_s"] / r["count"] * 1e4),
        "list": ("s per LIST", lambda r, p: r["server_cpu_s"]),
        "small": ("µs per small file", lambda r, p: r["server_cpu_s"] / r["files"] * 1e6),
    }
    return [("%s: %s" % (n, units[n][0]), n, units[n][1]) for n in names if n in units]


def table(title_row, servers, specs):
    """One markdown table: a column per server, then the ratio columns."""
    ours = [s for s in servers if s["kind"] == "ours"]
    peers = [s for s in servers if s["kind"] == "peer"]
    head = [title_row] + [s["name"] for s in servers]
    if peers:
        head += ["%s vs best peer" % s["name"] for s in ours]
    head += ["%s vs %s" % (s["name"], ours[0]["name"]) for s in ours[1:]]
    lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
    for title, test, better, fn in specs:
        stats = {id(s): per_run(s["results"], test, fn) for s in servers}
        if all(v is None for v in stats.values()):
            continue
        cells = [title] + [(stats[id(s)].cell() if stats[id(s)] else "-") for s in servers]
        median = {id(s): (stats[id(s)].median if stats[id(s)] else None) for s in servers}
        if peers:
            known = [(median[id(p)], p["name"]) for p in peers if median[id(p)] is not None]
            best = (max if better else min)(known, key=lambda x: x[0]) if known else None
            for o in ours:
                r = ratio(median[id(o)], best[0], better) if best else None
                cells.append("-" if r is None else "%s (%s)" % (ratio_text(r), best[1]))
        for o in ours[1:]:
            cells.append(ratio_text(ratio(median[id(o)], median[id(ours[0])], better)))
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines)


def read_load(folder):
    samples = []
    path = os.path.join(folder, "loadavg.txt")
    if not os.path.exists(path):
        return samples
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 5:
                continue
            try:
                running = int(parts[4].split("/")[0])
                samples.append((float(parts[0]), float(parts[1]), running))
            except ValueError:
                continue
    return samples


def load_table(folder):
    samples = read_load(folder)
    path = os.path.join(folder, "phases.tsv")
    if not samples or not os.path.exists(path):
        return "(no load samples)"
    lines = ["| phase | time (UTC) | exit | load at start | median | max | max runnable |",
             "|---|---|---|---|---|---|---|"]
    with open(path) as f:
        phases = [l.rstrip("\n").split("\t") for l in f if l.count("\t") == 3]
    if phases:
        # The whole session as the last row, from the first phase's start to the last's end.
        phases.append(("whole session", phases[0][1], phases[-1][2], "-"))
    for name, start, end, rc in phases:
        t0, t1 = float(start), float(end)
        inside = [s for s in samples if t0 <= s[0] <= t1]
        before = [s for s in samples if s[0] <= t0]
        first = before[-1] if before else (inside[0] if inside else None)
        span = "%s–%s" % (time.strftime("%H:%M:%S", time.gmtime(t0)),
                          time.strftime("%H:%M:%S", time.gmtime(t1)))
        if not inside and first:
            inside = [first]
        loads = [s[1] for s in inside]
        lines.append("| %s | %s | %s | %s | %s | %s | %s |" % (
            name, span, rc, fmt(first[1]) if first else "-",
            fmt(statistics.median(loads)) if loads else "-", fmt(max(loads)) if loads else "-",
            max(s[2] for s in inside) if inside else "-"))
    return "\n".join(lines)


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: side_by_side_table.py DIR")
    folder = argv[1]
    servers = load_servers(folder)
    names = test_names(servers)
    print("## Results: median (min–max) per server\n")
    print("In the ratio columns above 1 means ours is better: ours/best peer for rates, "
          "best peer/ours for times and memory.\n")
    print(table("test (unit)", servers, row_specs(names)))
    print("\n## Server CPU per unit of work (from the harness's srv CPU s, per run)\n")
    print("Lower is better; in the ratio columns above 1 means ours uses less.\n")
    print(table("server CPU", servers,
                [(t, n, False, fn) for t, n, fn in cpu_specs(names)]))
    print("\n## Machine load (/proc/loadavg, 1-minute average, sampled during the run)\n")
    print(load_table(folder))
    print("\n## Servers\n")
    for s in servers:
        label = s["label"]
        if s["kind"] == "peer" and s["results"] and s["results"][0].get("label"):
            label = s["results"][0]["label"]
        if s["threads"]:
            label += ", threads once listening: %s" % "/".join(s["threads"])
        if len(s["results"]) < s["rounds"]:
            label += " (results of %d of %d rounds)" % (len(s["results"]), s["rounds"])
        print("* %s: %s" % (s["name"], label))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
