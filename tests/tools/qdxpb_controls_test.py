#!/usr/bin/env python3
"""qdxpb play --at N:ACTION --trace: controls applied at delivered samples, one line per sample."""
import re
import sys

from tool_test import ToolTest

t = ToolTest(*sys.argv[1:5])
qdxpb = t.qdxpb
failures = t.failures
run = t.run
t.register()
rec, _ = t.record("rec", "--video", "jpeg", "--frames", "30", "--size", "64x48")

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

# A step the play never reaches is named as skipped; the run still succeeds.
rc, out, err = run([qdxpb, "play", rec, "--at", "5:pause", "--at", "10:play", "--at", "500:pause", "--at", "600:1:seek=50"])
lines = out.splitlines()
if rc != 0 or "control 500:pause skipped (play ended)" not in lines or "control 600:1:seek=50 skipped (play ended)" not in lines:
    failures.append(f"steps after the end: rc {rc}, {lines[-4:]!r} {err[-200:]!r}")
elif lines.index("control 10:play -> 1") > lines.index("control 500:pause skipped (play ended)"):
    failures.append(f"skipped before applied: {lines!r}")

# The help says what each value means and what the result lines say.
rc, out, err = run([qdxpb, "play", "--help"])
help_text = " ".join(out.split())
for words in ("seek=P (P percent of the play range", "speed=S (0 normal to 4 fastest)", "\"-> 0\" when it refused",
              "-> 1\" when the control did it", "skipped (play ended)", "N:CH:ACTION"):
    if words not in help_text:
        failures.append(f"play --help lacks {words!r}")

for bad in ("5:paws", "x:pause", "5:speed=fast", "5:audio=loud", "5", "5:0:pause", "5:17:pause"):
    rc, out, err = run([qdxpb, "play", rec, "--at", bad])
    if rc != 2 or bad not in err:
        failures.append(f"--at {bad}: rc {rc}, stderr {err.strip()!r}")

t.finish()
