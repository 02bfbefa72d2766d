#!/usr/bin/python3
"""Game download benchmarks: the engine driver against curl and sha256sum, served by nginx on 127.0.0.1.

1. Fresh install of a generated 1 GiB release: the driver against curl fetching the same URLs in one process
   followed by `sha256sum -c`, and against curl alone.
2. Re-run on a complete install (verify only) against `sha256sum -c` on the same files.
3. Peak resident memory of the driver during benchmark 1.

Each figure is the best of --runs runs; the ratios are printed next to their goals. Extra builds of the driver
(--variant LABEL=PATH) are timed on benchmark 1 as well, to compare ways of making the install durable.
Needs root or a sudo-free way to install nginx when it is missing.
"""

import argparse
import ctypes
import os
import signal
import shutil
import socket
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from make_release import make_release  # noqa: E402

NGINX = "/usr/sbin/nginx"
MIB = 1024 * 1024


def ensure_nginx():
    if os.access(NGINX, os.X_OK):
        return
    sudo = [] if os.geteuid() == 0 else ["sudo"]
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    print("installing nginx-light", flush=True)
    subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
    subprocess.run(sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends", "nginx-light"],
                   check=True, env=env, stdout=subprocess.DEVNULL)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


NGINX_CONF = """\
{user}daemon off;
worker_processes 1;
pid {tmp}/nginx.pid;
error_log {tmp}/error.log warn;
events {{ worker_connections 64; }}
http {{
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  default_type application/octet-stream;
  client_body_temp_path {tmp}/body;
  proxy_temp_path {tmp}/proxy;
  fastcgi_temp_path {tmp}/fastcgi;
  uwsgi_temp_path {tmp}/uwsgi;
  scgi_temp_path {tmp}/scgi;
  server {{
    listen 127.0.0.1:{port};
    root {root};
  }}
}}
"""


def die_with_parent():
    """Runs in the child before exec: the server stops when this script ends, however it ends."""
    pr_set_pdeathsig = 1
    ctypes.CDLL(None, use_errno=True).prctl(pr_set_pdeathsig, signal.SIGTERM)


@contextmanager
def nginx(root):
    """Serves root on a free port of 127.0.0.1 and yields the origin."""
    with tempfile.TemporaryDirectory(prefix="pelko-nginx-") as tmp:
        port = free_port()
        user = "user root root;\n" if os.geteuid() == 0 else ""
        conf = Path(tmp) / "nginx.conf"
        conf.write_text(NGINX_CONF.format(user=user, tmp=tmp, port=port, root=root))
        server = subprocess.Popen([NGINX, "-p", tmp, "-c", str(conf)], stderr=subprocess.PIPE,
                                  preexec_fn=die_with_parent)
        try:
            deadline = time.monotonic() + 10
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    if server.poll() is not None or time.monotonic() > deadline:
                        raise SystemExit("nginx did not start: " + server.stderr.read().decode(errors="replace"))
                    time.sleep(0.05)
            yield f"http://127.0.0.1:{port}"
        finally:
            server.terminate()
            server.wait()


def drop_caches():
    """True when the page cache could be dropped (needs root in a machine of its own)."""
    os.sync()
    try:
        Path("/proc/sys/vm/drop_caches").write_text("3\n")
        return True
    except OSError:
        return False


class Timed:
    def __init__(self, seconds, max_rss_kib):
        self.seconds = seconds
        self.max_rss_kib = max_rss_kib


def run(cmd, cwd=None, stdout=subprocess.DEVNULL):
    """Runs cmd to its end; its wall time and peak resident memory, or exits on failure."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if proc.returncode != 0:
        raise SystemExit(f"{cmd[0]} failed ({proc.returncode}): {err.strip()}")
    return Timed(seconds, usage.ru_maxrss)


def run_engine(engine, origin, install, log):
    with open(log, "w") as out:
        timed = run([engine, "download", "--origin", origin, "--install", str(install)], stdout=out)
    last = Path(log).read_text().splitlines()[-1]
    if last != '{"outcome":"ok"}':
        raise SystemExit(f"{engine} ended with {last}")
    return timed


class Release:
    def __init__(self, root, manifest, work):
        self.root = Path(root)
        self.files = manifest["base"]["files"]
        self.bytes = sum(f["size_bytes"] for f in self.files)
        self.work = Path(work)
        self.sums = self.work / "SHA256SUMS"
        self.sums.write_text("".join(f"{f['sha256']}  {f['path']}\n" for f in self.files))

    def curl_config(self, origin, install):
        """One curl process for the manifest and every object, in manifest order, like the driver's run."""
        conf = self.work / "curl.conf"
        base = f"{origin}/client/linux"
        lines = [f'url = "{base}/manifest.json"\n', f'output = "{self.work}/manifest.json"\n']
        for f in self.files:
            lines.append(f'url = "{base}/base/1.0.0/{f["path"]}"\n')
            lines.append(f'output = "{install}/{f["path"]}"\n')
        conf.write_text("".join(lines))
        return conf

    def warm(self):
        """Reads the release once so the server sends it from memory, as a busy content server does."""
        subprocess.run(["cat"] + [str(self.root / "client/linux/base/1.0.0" / f["path"]) for f in self.files],
                       stdout=subprocess.DEVNULL, check=True)


def fresh_install(release, origin, install, engine, runs, label):
    best = None
    for i in range(runs):
        shutil.rmtree(install, ignore_errors=True)
        os.sync()
        t = run_engine(engine, origin, install, release.work / f"{label}-{i}.log")
        best = t if best is None or t.seconds < best.seconds else best
        peak = max(peak, t.max_rss_kib) if i else t.max_rss_kib
    best.max_rss_kib = peak
    return best


def curl_fresh(release, origin, install, runs):
    """Best of runs for curl alone and for curl followed by sha256sum -c."""
    conf = release.curl_config(origin, install)
    curl_best, pair_best = None, None
    for _ in range(runs):
        shutil.rmtree(install, ignore_errors=True)
        os.sync()
        curl = run(["curl", "-s", "--fail", "--create-dirs", "-K", str(conf)]).seconds
        check = run(["sha256sum", "--quiet", "-c", str(release.sums)], cwd=install).seconds
        curl_best = curl if curl_best is None else min(curl_best, curl)
        pair_best = curl + check if pair_best is None else min(pair_best, curl + check)
    return curl_best, pair_best


def verify_only(release, origin, install, engine, runs, cold):
    """Best of runs for the driver on a complete install and for sha256sum -c on its files."""
    ours_best, peer_best = None, None
    for i in range(runs):
        if cold:
            drop_caches()
        ours = run_engine(engine, origin, install, release.work / f"verify-{i}.log").seconds
        if cold:
            drop_caches()
        peer = run(["sha256sum", "--quiet", "-c", str(release.sums)], cwd=install).seconds
        ours_best = ours if ours_best is None else min(ours_best, ours)
        peer_best = peer if peer_best is None else min(peer_best, peer)
    return ours_best, peer_best


def verdict(ratio, goal):
    return "met" if ratio <= goal else "MISSED"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--engine", required=True, help="the pelko-engine driver (a Release build)")
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "pelko-dlbench"),
                        help="folder for the release and the installs (kept between runs)")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--variant", action="append", default=[], metavar="LABEL=PATH",
                        help="another build of the driver to time on benchmark 1")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # leave through the clean-up of the server

    ensure_nginx()
    work = Path(args.work).resolve()
    work.mkdir(parents=True, exist_ok=True)
    print("generating the release (once)", flush=True)
    release_root = work / "release"
    release = Release(release_root, make_release(release_root), work)
    install = work / "install"
    can_drop = drop_caches()
    release.warm()
    print(f"release: {len(release.files)} objects, {release.bytes / MIB:.0f} MiB; runs: best of {args.runs}")
    print("benchmark 1 runs with the release in the page cache; each run starts from an empty install folder")

    with nginx(release_root) as origin:
        curl, pair = curl_fresh(release, origin, install, args.runs)
        ours = fresh_install(release, origin, install, args.engine, args.runs, "fresh")
        variants = [(label, fresh_install(release, origin, install, path, args.runs, label))
                    for label, path in (v.split("=", 1) for v in args.variant)]
        # The install of the last run of the engine under test is the complete one that benchmark 2 checks.
        if variants:
            fresh_install(release, origin, install, args.engine, 1, "fresh-last")
        warm_ours, warm_peer = verify_only(release, origin, install, args.engine, args.runs, cold=False)
        cold = verify_only(release, origin, install, args.engine, args.runs, cold=True) if can_drop else None

    mib_s = release.bytes / MIB
    print("\n== 1. fresh install ==")
    print(f"curl alone              {curl:7.2f} s  ({mib_s / curl:5.0f} MiB/s)")
    print(f"curl + sha256sum -c     {pair:7.2f} s")
    print(f"pelko-engine download   {ours.seconds:7.2f} s  ({mib_s / ours.seconds:5.0f} MiB/s)")
    for label, t in variants:
        print(f"  variant {label:<14} {t.seconds:7.2f} s  (max RSS {t.max_rss_kib / 1024:.1f} MiB)")
    r_pair, r_curl = ours.seconds / pair, ours.seconds / curl
    print(f"ours / (curl + sha256sum): {r_pair:.2f}x  goal <= 1.00x  {verdict(r_pair, 1.0)}")
    print(f"ours / curl:               {r_curl:.2f}x  goal <= 1.15x  {verdict(r_curl, 1.15)}")

    print("\n== 2. re-run on a complete install (verify only) ==")
    rows = [("warm", warm_ours, warm_peer)] + ([("cold", *cold)] if cold else [])
    for label, o, p in rows:
        print(f"{label}: pelko-engine {o:6.2f} s, sha256sum -c {p:6.2f} s: {o / p:.2f}x  goal <= 1.10x  "
              f"{verdict(o / p, 1.1)}")
    if not cold:
        print("cold: not measured (the page cache cannot be dropped here)")

    print("\n== 3. peak resident memory of the driver during benchmark 1 ==")
    rss = ours.max_rss_kib / 1024
    print(f"max RSS {rss:.1f} MiB  goal <= 64 MiB  {verdict(rss, 64)}")


if __name__ == "__main__":
    main()
