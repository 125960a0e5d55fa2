#!/usr/bin/env python3
"""Summarises the plans auto_explain wrote (log_format json) into a PostgreSQL
log: one row per statement text with its calls, its slowest run, the most
buffers one run touched and the plan's scans, as a Markdown table.

    bench/explain-summary.py server.log [--match velto_orders]
"""
import argparse
import json
import re
import sys

START = re.compile(r"duration: ([0-9.]+) ms\s+plan:\s*$")
# A new log line: the cluster's prefix begins with a timestamp.
PREFIX = re.compile(r"^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}")


def plans(lines):
    """(duration ms, plan document) for every auto_explain entry."""
    i = 0
    while i < len(lines):
        m = START.search(lines[i])
        i += 1
        if not m:
            continue
        body = []
        while i < len(lines) and not PREFIX.match(lines[i]):
            body.append(lines[i])
            i += 1
        try:
            yield float(m.group(1)), json.loads("".join(body))
        except ValueError:
            continue


def walk(node):
    yield node
    for child in node.get("Plans", []):
        yield from walk(child)


def scans(plan):
    out = []
    for n in walk(plan):
        kind = n.get("Node Type", "")
        if "Scan" in kind or kind in ("ModifyTable",):
            what = kind
            if n.get("Index Name"):
                what += " " + n["Index Name"]
            elif n.get("Relation Name") and "Scan" in kind:
                what += " " + n["Relation Name"]
            if what not in out:
                out.append(what)
    return out


def buffers(plan):
    keys = ("Shared Hit Blocks", "Shared Read Blocks")
    return sum(plan.get(k, 0) for k in keys)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("log")
    ap.add_argument("--match", default="velto_", help="only statements whose text holds this")
    a = ap.parse_args()
    with open(a.log, encoding="utf-8", errors="replace") as f:
        lines = f.readlines()
    stats = {}
    for ms, doc in plans(lines):
        text = " ".join(doc.get("Query Text", "").split())
        if a.match not in text:
            continue
        plan = doc.get("Plan", {})
        s = stats.setdefault(text, {"calls": 0, "max_ms": 0.0, "total_ms": 0.0, "max_buffers": 0, "scans": []})
        s["calls"] += 1
        s["total_ms"] += ms
        s["max_ms"] = max(s["max_ms"], ms)
        s["max_buffers"] = max(s["max_buffers"], buffers(plan))
        for what in scans(plan):
            if what not in s["scans"]:
                s["scans"].append(what)
    print("| statement | calls | mean ms | max ms | most buffers | scans |")
    print("|---|---|---|---|---|---|")
    for text, s in sorted(stats.items(), key=lambda kv: -kv[1]["max_ms"]):
        short = text
        # The column lists of long statements say little; what follows FROM says which rows.
        if len(short) > 160 and " FROM " in short and not short.startswith("WITH"):
            short = short.split(" ", 1)[0] + " ... " + short[short.index(" FROM ") + 1:]
        if len(short) > 240:
            short = short[:237] + "..."
        short = short.replace("|", "\\|")
        print("| `%s` | %d | %.3f | %.3f | %d | %s |" % (short, s["calls"], s["total_ms"] / s["calls"], s["max_ms"],
                                                     s["max_buffers"], "; ".join(s["scans"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
