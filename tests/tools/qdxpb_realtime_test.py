#!/usr/bin/env python3
"""qdxpb play --realtime --audio: the sound is taken at its own rate, as a renderer plays it, so a
5 s recording plays in 5 s with every sound codec (the pictures follow the sound through the
module's drift rule), and the play costs a small share of one core."""
import os
import re
import subprocess
import sys
import time
import wave

from tool_test import ToolTest

SECONDS = 5.0
t = ToolTest(*sys.argv[1:5])
t.register()

codecs = ("adpcm", "mulaw", "pcm8", "g726")
recs = {c: t.record(c, "--video", "jpeg", "--audio", c, "--frames", int(SECONDS * 25), "--size", "64x48")[0]
        for c in codecs}
# The four at once: each is mostly waiting, as a player is.
runs = {}
for c in codecs:
    wav = t.path(c + ".wav")
    p = subprocess.Popen([t.qdxpb, "play", recs[c], "--realtime", "--audio", wav], env=t.env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    runs[p.pid] = (c, p, wav, time.monotonic())
while runs:
    pid, status, usage = os.wait4(-1, 0)
    c, p, wav, start = runs.pop(pid)
    wall = time.monotonic() - start
    out, err = p.stdout.read(), p.stderr.read()
    m = re.search(r"^frames=(\d+) fillers=\d+ seconds=([\d.]+)", out, re.M)
    if not t.check(os.waitstatus_to_exitcode(status) == 0 and m, f"{c}: status {status}, {out!r} {err[-300:]!r}"):
        continue
    seconds = float(m.group(2))
    t.check(int(m.group(1)) == SECONDS * 25, f"{c}: {m.group(1)} pictures")
    t.check(abs(seconds - SECONDS) <= 0.05 * SECONDS, f"{c}: played in {seconds:.3f} s, not {SECONDS} s +- 5 %")
    cpu = usage.ru_utime + usage.ru_stime
    t.check(cpu < 0.10 * wall, f"{c}: {cpu:.2f} s of CPU in {wall:.2f} s")
    with wave.open(wav, "rb") as w:
        heard = w.getnframes() / 8000.0
    t.check(abs(heard - SECONDS) < 0.1, f"{c}: {heard:.3f} s of sound")

t.finish()
