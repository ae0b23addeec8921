#!/usr/bin/env python3
"""Where the slow messages of a mime_bench run spent their time, from its latency dump.

Z_BENCH_LATENCY_DUMP=PREFIX writes PREFIX.<thread>, one message a line: wall us, thread CPU us,
times blocked, times preempted, start on the steady clock (us), the processor it started on, page
faults. For each dump this prints the thread CPU per message (p50, mean, p90, p99) and the share
of it spent in messages over twice the median, then the thread CPU above the median (the excess:
what lifts the mean over the median) sorted by what came with it, each message counted once, in
this order:

  stalled       over 3 ms of thread CPU, mostly with no switch in it; a profiler samples little
                of that time, so the thread's code hardly ran in it (here: a virtual machine's
                host holding the processor, which the guest's kernel charges to the thread)
  switched      the thread was preempted or blocked during the message: another task ran on its
                processor, and the message then ran on cold caches
  after switch  the message right after one of those
  quiet         the rest

and the excess by the processor the message started on. Compare with BM_FixedWorkOnThisMachine's
dump from the same time: a fixed piece of work shows what the machine adds by itself.

  bench/latency_dump_report.py PREFIX.0 [PREFIX.0 ...]
"""
import sys


def report(path):
    rows = []
    with open(path) as f:
        for line in f:
            v = line.split()
            if len(v) >= 5:
                rows.append([float(x) for x in v])
    if not rows:
        print(f"{path}: no messages")
        return
    cpu = sorted(r[1] for r in rows)
    n = len(cpu)
    med = cpu[n // 2]
    total = sum(cpu)
    slow = sum(c for c in cpu if c > 2 * med)
    print(f"{path}: {n} messages; thread CPU p50 {med:.0f} us, mean {total / n:.0f}, "
          f"p90 {cpu[9 * n // 10]:.0f}, p99 {cpu[99 * n // 100]:.0f}; slow_share {slow / total:.3f}")

    excess = sum(max(0.0, r[1] - med) for r in rows)
    groups = {"stalled": [], "switched": [], "after switch": [], "quiet": []}
    for i, r in enumerate(rows):
        switched = r[2] > 0 or r[3] > 0
        before = i > 0 and (rows[i - 1][2] > 0 or rows[i - 1][3] > 0)
        if r[1] > 3000:
            groups["stalled"].append(r)
        elif switched:
            groups["switched"].append(r)
        elif before:
            groups["after switch"].append(r)
        else:
            groups["quiet"].append(r)
    for name, g in groups.items():
        if not g:
            continue
        e = sum(max(0.0, r[1] - med) for r in g)
        s = sorted(r[1] for r in g)
        line = (f"  {name:13} {len(g):7} messages ({100 * len(g) / n:4.1f}%), thread CPU p50 "
                f"{s[len(s) // 2]:6.0f} mean {sum(s) / len(s):6.0f}; "
                f"{100 * e / excess if excess else 0:4.1f}% of the excess")
        print(line)

    if len(rows[0]) >= 6:
        by_cpu = {}
        for r in rows:
            by_cpu.setdefault(int(r[5]), []).append(r[1])
        parts = []
        for c, v in sorted(by_cpu.items()):
            e = sum(max(0.0, x - med) for x in v)
            parts.append(f"processor {c}: {len(v)} messages, p50 {sorted(v)[len(v) // 2]:.0f}, "
                         f"{100 * e / excess if excess else 0:.0f}% of the excess")
        print("  " + "; ".join(parts))


for p in sys.argv[1:]:
    report(p)
