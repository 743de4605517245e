#!/usr/bin/env python3
"""qdxpb play --at N:ACTION --trace: controls applied at delivered samples, one line per sample."""
import os
import re
import shutil
import subprocess
import sys

qdxpb, qdxrec, module, work = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
env = dict(os.environ, QDXPB_REGISTRY=os.path.join(work, "registry"))
failures = []


def run(args):
    p = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout, p.stderr


rc, out, err = run([qdxpb, "register", module])
if rc != 0:
    sys.exit("register failed:\n" + out + err)
rec = os.path.join(work, "rec.qdx")
rc, out, err = run([qdxrec, rec, "--video", "jpeg", "--frames", "30", "--size", "64x48"])
if rc != 0:
    sys.exit("qdxrec failed:\n" + out + err)

rc, out, err = run([qdxpb, "play", rec, "--at", "5:pause", "--at", "10:play", "--trace"])
lines = out.splitlines()
trace = [l for l in lines if l == "filler" or re.fullmatch(r"frame \d+", l)]
controls = [i for i, l in enumerate(lines) if l.startswith("control ")]
if rc != 0:
    failures.append(f"play --at: rc {rc}: {err[-300:]!r}")
if [lines[i] for i in controls] != ["control 5:pause -> 1", "control 10:play -> 1"]:
    failures.append(f"control lines: {[lines[i] for i in controls]!r}")
frames = [int(l.split()[1]) for l in trace if l != "filler"]
# A recording without sound: every record is a picture, each delivered once and in order.
if frames != list(range(1, 31)):
    failures.append(f"frames: {frames!r}")
if controls and len(controls) == 2:
    # Paused at the fifth frame: only fillers until play, counted by the clock while paused. A
    # host thread slower than the sink's wait lets one more frame through first.
    between = [l for l in lines[controls[0] + 1:controls[1]] if l == "filler" or l.startswith("frame ")]
    before = [l for l in lines[:controls[0]] if l.startswith("frame ")]
    late = 1 if between[:1] == ["frame 6"] else 0
    if before[-1:] != ["frame 5"] or between[late:] != ["filler"] * (5 - late):
        failures.append(f"around the pause: before {before[-1:]!r}, between {between!r}")
if not any(l.startswith("frames=30 fillers=") for l in lines):
    failures.append("no summary line")

for bad in ("5:paws", "x:pause", "5:speed=fast", "5:audio=loud", "5"):
    rc, out, err = run([qdxpb, "play", rec, "--at", bad])
    if rc != 2 or bad not in err:
        failures.append(f"--at {bad}: rc {rc}, stderr {err.strip()!r}")

run([qdxpb, "unregister", module])
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
