#!/usr/bin/python3
"""Writes a small demo release of Pelko laid out as a content-delivery origin (python3 standard library only).

    demo-release.py --out DIR --version 1.0.1 --channel Production [--base-version 1.0.0] [--drip-script FILE]

DIR receives client/linux/manifest.json, client/linux/base/<base version>/... and
client/linux/patch/<version>/..., ready for tests/fixtures/content_server.py --root DIR. The base objects
depend only on the base version, so two releases on the same base share them: an install of one is updated
to the other by its patch alone. The patch holds the game client, a script that says which release and
channel started and what PELKO_ENV is, and one changed content pack. Content bytes are deterministic.

--drip-script FILE writes a content-server script that sends every object slowly (about 350 KB/s), so that
the launcher's progress stays visible for a few seconds.
"""

import argparse
import hashlib
import json
import os
import random

CLIENT = "Pelko/Binaries/Linux/PelkoClient-Linux-Shipping"
MIB = 1024 * 1024

CLIENT_SCRIPT = """#!/bin/sh
# The demo game: it only shows that the launcher started it.
text="Pelko {version} ({channel}) started
PELKO_ENV=${{PELKO_ENV:-(not set)}}"
printf '%s\\n' "$text"
if [ -n "${{DISPLAY:-}}" ] && command -v xmessage >/dev/null 2>&1; then
  exec xmessage -center -title "Pelko {version}" -buttons Close:0 "$text"
fi
"""

START_SCRIPT = """#!/bin/sh
exec "$(dirname "$0")/Pelko/Binaries/Linux/PelkoClient-Linux-Shipping" "$@"
"""


def pack(name, version, size):
    return random.Random("%s %s" % (name, version)).randbytes(size)


def base_objects(base_version):
    return [
        ("Pelko.sh", START_SCRIPT.encode()),
        (CLIENT, CLIENT_SCRIPT.format(version=base_version, channel="base").encode()),
        ("Pelko/Content/Paks/pakchunk0-Linux.pak", pack("pakchunk0", base_version, 2 * MIB)),
        ("Pelko/Content/Movies/Intro.bk2", pack("intro", base_version, MIB)),
    ]


def patch_objects(version, channel):
    return [
        (CLIENT, CLIENT_SCRIPT.format(version=version, channel=channel).encode()),
        ("Pelko/Content/Paks/pakchunk1-Linux.pak", pack("pakchunk1", version, MIB // 2)),
    ]


def publish(out, set_dir, objects):
    """Writes the objects under out/set_dir and returns their manifest entries and served paths."""
    entries, served = [], []
    for path, data in objects:
        target = os.path.join(out, set_dir, *path.split("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "wb") as f:
            f.write(data)
        entries.append({"path": path, "sha256": hashlib.sha256(data).hexdigest(), "size_bytes": len(data)})
        served.append("/" + set_dir + "/" + path)
    return entries, served


def main():
    parser = argparse.ArgumentParser(description="Write a demo release as a content-delivery origin.")
    parser.add_argument("--out", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--channel", required=True, help="shown by the demo game, e.g. Production")
    parser.add_argument("--base-version", default="1.0.0")
    parser.add_argument("--drip-script")
    args = parser.parse_args()

    linux = os.path.join(args.out, "client", "linux")
    base, base_served = publish(args.out, "client/linux/base/" + args.base_version, base_objects(args.base_version))
    patch, patch_served = publish(args.out, "client/linux/patch/" + args.version,
                                  patch_objects(args.version, args.channel))
    manifest = {
        "version": args.version,
        "base_version": args.base_version,
        "base": {"files": base},
        "patch": {"from_base": args.base_version, "files": patch},
    }
    with open(os.path.join(linux, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    if args.drip_script:
        slow = {"drip_bytes": 16384, "drip_interval": 0.045}
        with open(args.drip_script, "w") as f:
            json.dump({path: slow for path in base_served + patch_served}, f, indent=2)


if __name__ == "__main__":
    main()
