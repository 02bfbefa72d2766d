"""Start-up benchmark of the launcher against a bare WebKitGTK window showing the same page.

Three programs, in alternating rounds (the order turns each round):
  bare      a bare WebKitGTK window serving the same page plainly from the build's page folder on a custom
            scheme (bench/bare_webview.cpp)
  window    the launcher's window built by the shell from the real application context
            (tests/display/shell_window.cpp), shown right away
  launcher  the launcher itself (its test build, for the origins): session bus, single-instance claim,
            context thread, setup hook, the real page, with the content origins on a closed 127.0.0.1 port
For each: the time from process start to the first frame on screen that shows the page's content (the
goal's "first paint"; a window of one flat colour, the dark background or a web view's blank white, is not
the page), the time until its window is on screen at all, and the proportional memory (PSS) of the whole
process tree (UI, web and network processes) a second after the page painted.
Every program is watched the same way, from outside, by bench/paint_watch.cpp, and gets the same
environment (no accessibility bus, as in the display tests).

  window_bench.py BUILD_DIR PAGE_DIR [--trace]
--trace preloads bench/startup_trace.cpp into each program and prints, instead of the ratios, the median
time of each start-up event from process start, and saves each program's frame that counted as its first
paint in BUILD_DIR/artifacts. Run inside a display: bench/run-window-bench does that.
"""
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = int(os.environ.get("PELKO_BENCH_ROUNDS", "7"))
SETTLE_S = 1.0  # between first paint and the memory reading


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


class Program:
    def __init__(self, name, command, env=None):
        self.name, self.command, self.env = name, command, env or {}


def run_once(program, watcher, trace_file=None, shot=None):
    """Returns ({event: ms from start}, PSS MiB, start ns) of one start; `shot` keeps the painted frame."""
    env = dict(os.environ, **program.env)
    if trace_file:
        env.update(LD_PRELOAD=trace_file[0], PELKO_TRACE_FILE=trace_file[1])
    start = time.monotonic_ns()
    proc = subprocess.Popen(program.command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        watch = [watcher, str(proc.pid)] + ([shot] if shot else [])
        seen = subprocess.run(watch, capture_output=True, text=True, timeout=90).stdout.split()
        events = {seen[i]: (int(seen[i + 1]) - start) / 1e6 for i in range(0, len(seen) - 1, 2)}
        if "painted" not in events:
            raise RuntimeError(f"{program.name} did not paint")
        time.sleep(SETTLE_S)
        return events, pss_kib(proc.pid) / 1024, start
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=10)
        time.sleep(0.3)  # let its web and network processes go


def read_trace(path, start):
    """The preloaded trace's events of one start, first occurrence of each, as ms from start."""
    events, counts = {}, {}
    with open(path) as f:
        for line in f:
            parts = line.split(maxsplit=4)
            if len(parts) < 4:
                continue
            ns, _pid, process, event = parts[:4]
            detail = parts[4].strip() if len(parts) > 4 else ""
            key = f"{process}: {event} {detail}".strip()
            counts[key] = counts.get(key, 0) + 1
            if counts[key] > 1:
                key += f" #{counts[key]}"
            events[key] = (int(ns) - start) / 1e6
    return events


def programs(build, ui_dir, data_dir, closed_port):
    origin = f"http://127.0.0.1:{closed_port}"
    return [
        Program("bare", [f"{build}/bench/pelko_bare_webview", ui_dir]),
        Program("window", [f"{build}/tests/display/pelko_shell_window"]),
        Program("launcher", [f"{build}/pelko-launcher-testable"], {
            "XDG_DATA_HOME": data_dir,
            "PELKO_TEST_PRODUCTION_ORIGIN": origin,
            "PELKO_TEST_EXPERIMENTAL_ORIGIN": origin,
        }),
    ]


def bench(progs, watcher):
    results = {p.name: [] for p in progs}
    for p in progs:  # warm the caches; the launcher makes its data folder
        run_once(p, watcher)
    for round_no in range(ROUNDS):
        turn = round_no % len(progs)
        for p in progs[turn:] + progs[:turn]:
            events, mib, _ = run_once(p, watcher)
            results[p.name].append((events["painted"], events.get("mapped", events["painted"]), mib))
    med = {n: [statistics.median(r[i] for r in rs) for i in range(3)] for n, rs in results.items()}
    print(f"median of {ROUNDS} alternating rounds; ms from process start")
    print(f"{'':9s} {'page painted':>12s} {'(min-max)':>11s}  {'window shown':>12s}  {'PSS MiB':>8s}")
    for name, (painted, shown, mib) in med.items():
        spread = sorted(r[0] for r in results[name])
        print(f"{name:9s} {painted:12.1f} {f'{spread[0]:.0f}-{spread[-1]:.0f}':>11s}  {shown:12.1f}  {mib:8.1f}")
    for name, (painted, shown, mib) in med.items():
        if name == "bare":
            continue
        bare = med["bare"]
        print(f"{name} / bare: page painted {painted / bare[0]:.3f}x   window shown {shown / bare[1]:.3f}x   "
              f"PSS {mib / bare[2]:.3f}x   (goal: painted <= 1.15x, PSS <= 1.10x)")


def trace(progs, watcher, shim, shots_dir):
    samples = {p.name: {} for p in progs}
    with tempfile.TemporaryDirectory() as tmp:
        for round_no in range(ROUNDS):
            for p in progs:
                path = os.path.join(tmp, f"{p.name}-{round_no}.trace")
                shot = os.path.join(shots_dir, f"first-paint-{p.name}.png")
                events, _, start = run_once(p, watcher, (shim, path), shot)
                events = {f"watcher: window {k}": v for k, v in events.items()}
                events.update(read_trace(path, start))
                for key, ms in events.items():
                    samples[p.name].setdefault(key, []).append(ms)
    for p in progs:
        print(f"== {p.name}: ms from process start, median of {ROUNDS} (events seen in fewer runs: n)")
        rows = sorted(samples[p.name].items(), key=lambda kv: statistics.median(kv[1]))
        for key, values in rows:
            n = f"   (n={len(values)})" if len(values) < ROUNDS else ""
            print(f"  {statistics.median(values):8.1f}  {key}{n}")


def main():
    build, ui_dir = sys.argv[1:3]
    tracing = "--trace" in sys.argv[3:]
    watcher = f"{build}/bench/pelko_paint_watch"
    os.environ["NO_AT_BRIDGE"] = "1"
    # Bound but not listening: the port refuses connections and no other program can take it meanwhile.
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    with tempfile.TemporaryDirectory() as data_dir:
        progs = programs(build, ui_dir, data_dir, closed.getsockname()[1])
        if tracing:
            shots = os.path.abspath(f"{build}/artifacts")
            os.makedirs(shots, exist_ok=True)
            trace(progs, watcher, os.path.abspath(f"{build}/bench/libpelko_startup_trace.so"), shots)
            print(f"the frames that counted as first paint: {shots}/first-paint-*.png")
        else:
            bench(progs, watcher)


if __name__ == "__main__":
    main()
