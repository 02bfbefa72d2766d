#!/usr/bin/python3
"""Writes a generated game release as a content server lays it out:

    ROOT/client/linux/manifest.json
    ROOT/client/linux/base/1.0.0/<object path>

The default release is 1 GiB: four objects of 200+ MiB and 2,000 small ones of 1 KiB to 200 KiB. The contents
are random and the layout follows a seed, so a second call with the same settings finds the release in place
and returns at once.
"""

import argparse
import hashlib
import json
import os
import random
import shutil
from pathlib import Path

VERSION = "1.0.0"
KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB
WRITE_BLOCK = 4 * MIB


def layout(total, big_count, small_count, seed):
    """(path, size) for every object in manifest order: half the big ones, the small ones, the other half."""
    rng = random.Random(seed)
    small = [(f"data/small/d{i // 100:02d}/obj_{i:04d}.bin", rng.randint(KIB, 200 * KIB)) for i in range(small_count)]
    rest = total - sum(size for _, size in small)
    big_size = rest // big_count
    if big_size < 200 * MIB:
        raise SystemExit(f"a total of {total} bytes leaves big objects below 200 MiB")
    big = [(f"data/packs/pack_{i:02d}.bin", big_size) for i in range(big_count)]
    big[-1] = (big[-1][0], rest - big_size * (big_count - 1))
    half = big_count // 2
    return big[:half] + small + big[half:]


def write_object(path, size):
    digest = hashlib.sha256()
    path.parent.mkdir(parents=True, exist_ok=True)
    with open(path, "wb") as out:
        left = size
        while left:
            block = os.urandom(min(WRITE_BLOCK, left))
            digest.update(block)
            out.write(block)
            left -= len(block)
    return digest.hexdigest()


def stamp_of(total, big_count, small_count, seed):
    return f"total={total} big={big_count} small={small_count} seed={seed}\n"


def make_release(root, total=GIB, big_count=4, small_count=2000, seed=5):
    """Returns the manifest (as a dict) of the release under root, writing the release when it is missing."""
    root = Path(root)
    channel = root / "client" / "linux"
    stamp = root / "release.stamp"
    wanted = stamp_of(total, big_count, small_count, seed)
    if stamp.is_file() and stamp.read_text() == wanted:
        return json.loads((channel / "manifest.json").read_text())
    shutil.rmtree(root, ignore_errors=True)
    objects = channel / "base" / VERSION
    files = []
    for rel, size in layout(total, big_count, small_count, seed):
        sha = write_object(objects / rel, size)
        files.append({"path": rel, "sha256": sha, "size_bytes": size})
    manifest = {
        "version": VERSION,
        "base_version": VERSION,
        "base": {"files": files},
        "patch": {"from_base": "none", "files": []},
    }
    (channel / "manifest.json").write_text(json.dumps(manifest))
    stamp.write_text(wanted)
    return manifest


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root", type=Path)
    parser.add_argument("--total", type=int, default=GIB, help="bytes in the release (default 1 GiB)")
    parser.add_argument("--big", type=int, default=4, help="objects of 200+ MiB")
    parser.add_argument("--small", type=int, default=2000, help="objects of 1 KiB to 200 KiB")
    parser.add_argument("--seed", type=int, default=5)
    args = parser.parse_args()
    manifest = make_release(args.root, args.total, args.big, args.small, args.seed)
    count = len(manifest["base"]["files"])
    size = sum(f["size_bytes"] for f in manifest["base"]["files"])
    print(f"{args.root}: {count} objects, {size} bytes")


if __name__ == "__main__":
    main()
