#!/usr/bin/env python3
"""qdxpb play --frames DIR: the pictures are written while the recording plays, so the memory a
play takes stays flat however many pictures it writes, and the first PNG exists long before the
play ends; the summary's time includes the writing."""
import os
import re
import subprocess
import sys
import time

from tool_test import ToolTest, built_with_asan

t = ToolTest(*sys.argv[1:5])
t.register()
env = dict(t.env)
if built_with_asan(t.qdxpb):
    # Freed pictures wait in the sanitizer's quarantine; keep it from standing for a leak of ours.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=16"

# 300 pictures of 704x576 were 360 MB held until the end; a bounded queue holds a few.
rec, _ = t.record("big", "--video", "h264", "--frames", "300", "--size", "704x576", "--gop", "25")
frames = t.path("frames")
p = subprocess.Popen([t.qdxpb, "play", rec, "--frames", frames], env=env, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE, text=True)
out, err = p.communicate()
t.check(p.returncode == 0, f"play --frames: rc {p.returncode}, {err[-300:]!r}")
written = sorted(f for f in os.listdir(frames) if f.endswith(".png")) if os.path.isdir(frames) else []
t.check(written == ["%06d.png" % n for n in range(1, 301)], f"{len(written)} pictures written")
m = re.search(r"^frames=300 fillers=\d+ seconds=([\d.]+)", out, re.M)
if t.check(m, f"summary: {out!r}") and written:
    # The summary is printed once the last picture is on disk, and its time covers the writing.
    last = os.path.getmtime(os.path.join(frames, written[-1]))
    first = os.path.getmtime(os.path.join(frames, written[0]))
    t.check(float(m.group(1)) + 0.05 >= last - first, f"{m.group(1)} s for pictures written over {last - first:.3f} s")


def peak_kb(args):
    """Exit code and peak memory (kilobytes, as the kernel counted it) of a run."""
    q = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, ru = os.wait4(q.pid, 0)
    return os.waitstatus_to_exitcode(status), ru.ru_maxrss

rc, kb = peak_kb([t.qdxpb, "play", rec, "--frames", t.path("again")])
t.check(rc == 0 and kb < 200 * 1024, f"peak memory {kb // 1024} MB (rc {rc}), not under 200 MB")

# In real time the play lasts as long as the recording: the first picture must be on disk well
# before its end, not after it.
rec, _ = t.record("short", "--video", "jpeg", "--frames", "50", "--size", "64x48")
live = t.path("live")
start = time.monotonic()
p = subprocess.Popen([t.qdxpb, "play", rec, "--frames", live, "--realtime"], env=env, stdout=subprocess.PIPE,
                     stderr=subprocess.PIPE, text=True)
seen = None
while p.poll() is None:
    if seen is None and os.path.exists(os.path.join(live, "000001.png")):
        seen = time.monotonic() - start
    time.sleep(0.01)
ended = time.monotonic() - start
t.check(p.returncode == 0, f"play --frames --realtime: rc {p.returncode} {p.stderr.read()[-300:]!r}")
t.check(seen is not None and seen < ended - 1.0,
        f"first picture on disk at {seen} s of a play that ended at {ended:.2f} s")
t.check(len(os.listdir(live)) == 50, f"{len(os.listdir(live))} pictures of 50")

t.finish()
