"""Start-up benchmark of the launcher window against a bare WebKitGTK window showing the same page.

For each program, in alternating rounds: the time from process start to the page's first paint, and the
proportional memory (PSS) of the whole process tree (UI, web and network processes) a second after it.
Run inside a display: bench/run-window-bench does that.
"""
import os
import signal
import statistics
import subprocess
import sys
import time

ROUNDS = int(os.environ.get("PELKO_BENCH_ROUNDS", "7"))


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def pss_kib(pid):
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def run_once(command):
    start = time.monotonic_ns()
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = proc.stdout.readline()
        if not line.startswith("painted "):
            raise RuntimeError(f"{command[0]} did not paint")
        first_paint_ms = (int(line.split()[1]) - start) / 1e6
        time.sleep(1.0)
        return first_paint_ms, pss_kib(proc.pid) / 1024
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=10)
        time.sleep(0.3)  # let its web and network processes go


def main():
    bare, launcher, ui_dir = sys.argv[1:4]
    programs = {"bare": [bare, ui_dir], "launcher": [launcher]}
    results = {name: [] for name in programs}
    run_once(programs["bare"])  # warm the caches for both
    for _ in range(ROUNDS):
        for name, command in programs.items():
            results[name].append(run_once(command))
    med = {n: (statistics.median(r[0] for r in rs), statistics.median(r[1] for r in rs)) for n, rs in results.items()}
    for name, (ms, mib) in med.items():
        print(f"{name:9s} first paint {ms:7.1f} ms   PSS {mib:6.1f} MiB   (median of {ROUNDS})")
    print(f"ratio     first paint {med['launcher'][0] / med['bare'][0]:.3f}x   PSS {med['launcher'][1] / med['bare'][1]:.3f}x"
          "   (goal <= 1.15x and <= 1.10x)")


if __name__ == "__main__":
    main()
