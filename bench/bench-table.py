#!/usr/bin/env python3
"""The main figure of every row of a scripts/bench JSON document, one column per
set of server cores, as a Markdown table (the README's layout)."""
import json
import sys


def f(v, digits=1):
    return f"{v:,.{digits}f}".replace(",", " ")


def latency(r, key=""):
    k = key + "_" if key else ""
    return f"p50 {r[k + 'p50_ms']:.3f}, p99 {r[k + 'p99_ms']:.2f} ms"


def hold(r):
    text = f"{r['kib_per_connection']:.1f} KiB/connection, CPU {r['idle_cpu_percent']:.2f}%"
    if r["name"] == "hold-tls":
        text += f", logged in within {r['login_seconds']:.1f} s"
    return text


def fanout(r):
    got = "all" if r["offers"] == r["offers_expected"] else f"{r['offers']:.0f} of {r['offers_expected']:.0f}"
    return f"{got}, p50 {r['publish->offer_p50_ms']:.1f}, p99 {r['publish->offer_p99_ms']:.1f} ms"


def trade(r):
    text = f"{f(r['taken_per_s'])} orders/s = {r['ratio_percent']:.1f}% of 1 connection"
    if "ratio8_percent" in r:
        text += f", {r['ratio8_percent']:.1f}% of 8"
    return text


def trade_tail(r):
    return (f"{f(r['taken_per_s'])}/s: publish p99 {r['publish_p99_ms']:.2f}, p99.9 {r['publish_p99_9_ms']:.2f}, "
            f"max {r['publish_max_ms']:.1f}; accept p99 {r['accept_p99_ms']:.2f}, p99.9 {r['accept_p99_9_ms']:.2f}, "
            f"max {r['accept_max_ms']:.1f} ms")


def storm(r):
    exact = "exact" if r.get("table_exact") else "NOT exact"
    return f"{r['seconds']:.2f} s, {r['free_orders']:.0f} free, {exact}"


def startup(r):
    return f"{r['seconds_to_first_login']:.2f} s, {r['bytes_per_free_order']:.0f} B/free order"


FIGURES = {
    "hold": hold, "hold-tls": hold, "rtt": latency, "rtt-tls": latency, "rtt10": latency,
    "fanout": fanout, "fanout10k": fanout, "trade": trade, "trade-80": trade_tail,
    "storm": storm, "storm200": storm, "startup": startup, "history-startup": startup,
    "history-rtt": latency, "history-trade": trade_tail, "history-trade-rtt": latency,
}


def main():
    doc = json.load(open(sys.argv[1]))
    sets = doc.get("server_cpus", "all").split()
    names, cells = [], {}
    for r in doc["runs"]:
        name, cpus = r.get("name", ""), r.get("server_cpus", "all")
        if name not in FIGURES:
            continue
        if cpus not in sets:
            sets.append(cpus)
        if name not in names:
            names.append(name)
        try:
            cells[(name, cpus)] = FIGURES[name](r)
        except KeyError as e:
            cells[(name, cpus)] = f"(no {e})"
    head = ["scenario"] + [("whole machine" if s == "all" else f"server on core{'s' if '-' in s or ',' in s else ''} {s}")
                           for s in sets]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for name in names:
        print("| " + " | ".join([f"`{name}`"] + [cells.get((name, s), "") for s in sets]) + " |")
    for c in doc.get("ceilings", []):
        print(f"\npgbench ceilings, server on {c['server_cpus']}: 1 connection {c['one']}, 8 connections {c['eight']}")


main()
