#!/usr/bin/env python3
"""qdxpb download --play against qdxdevsim with a paced stream that stops for a while in the
middle: the pictures are delivered while the download arrives (the first one written long before
the download's last byte), each recorded picture once and in order, the end reported once (also
when the device cuts the download); the
PNGs and the WAV equal those qdxpb play writes from the finished set; and the control script
drives the download channel (pause, step, play, seek to 0 %, fast play, audio off, video off).

usage: qdxpb_download_play_test.py QDXPB QDXREC MODULE QDXDEVSIM WORKDIR
"""
import filecmp
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_test import ToolTest  # noqa: E402
import qdxdevsim_client as dc  # noqa: E402

QDXPB, QDXREC, MODULE, SIM, WORK = sys.argv[1:6]
t = ToolTest(QDXPB, QDXREC, MODULE, WORK)
t.register()
PWFILE = t.path("password")
with open(PWFILE, "w") as f:
    f.write("Pw-7q!x\n")

BASE = "2024-01-01 12:00:00"
FROM, TO = "2024/01/01 12:00:01", "2024/01/01 12:00:03"
common = ["--frames", "100", "--fps", "25", "--gop", "25", "--size", "176x144", "--start", BASE]
PAUSE_MS = 3000  # the stream stops this long after its first bytes
# Each device kind with the sound its reader takes.
KINDS = [
    ("gorm", ["--video", "h264", "--audio", "pcm8"], []),
    ("dw", ["--video", "jpeg", "--audio", "mulaw"], ["--audio", "send"]),
    ("dw1", ["--video", "mpeg4-1", "--audio", "adpcm"], []),
]
TRACE = re.compile(r"^(frame \d+|filler)$")


def sim(name, rec, *extra):
    return dc.Sim(SIM, WORK, name, ["--recording", rec, "--user", "admin", "--password-file", PWFILE, "--once",
                                    "--delay-ms", "2", "--chunk", "2000"] + list(extra), max_seconds=120)


def download_play(s, out, *extra):
    args = [QDXPB, "download", "--host", "127.0.0.1", "--port", str(s.port), "--user", "admin", "--password-file",
            PWFILE, "--channel", "1", "--from", FROM, "--to", TO, "--out", out, "--quiet", "--play", "--trace"]
    p = subprocess.run(args + list(extra), env=t.env, capture_output=True, text=True, timeout=240)
    return p.returncode, p.stdout.splitlines(), p.stderr


def frames_of(lines):
    return [int(l.split()[1]) for l in lines if TRACE.match(l) and l != "filler"]


def ends_of(lines):
    return [l for l in lines if l.startswith("event channel=101 ") and "_END" in l]


# --- Each kind: delivered while it arrives, every picture once, as qdxpb play shows the set -------
for kind, rec_args, sim_args in KINDS:
    rec, _ = t.record(kind, *rec_args, *common)
    out = t.path("%s/dl.qdx" % kind)
    live, done = t.path("%s/live" % kind), t.path("%s/done" % kind)
    with sim(kind, rec, "--kind", kind, "--pause-at", "15000", "--pause-ms", str(PAUSE_MS), *sim_args) as s:
        rc, lines, err = download_play(s, out, "--frames", live, "--audio", t.path("%s/live.wav" % kind), "--sheet",
                                       t.path("%s/sheet.png" % kind))
    if not t.check(rc == 0, "%s: rc %d %s" % (kind, rc, err[-500:])):
        continue
    rc, played, perr = t.qdxpb_run("play", out, "--frames", done, "--audio", t.path("%s/done.wav" % kind),
                                   "--trace")
    if not t.check(rc == 0, "%s: play of the finished set rc %d %s" % (kind, rc, played + perr)):
        continue
    # The frames are numbered by their records in the set, sound records included.
    recorded = frames_of(played.splitlines())
    t.check(len(recorded) > 40, "%s: only %d pictures in the set" % (kind, len(recorded)))
    t.check(frames_of(lines) == recorded, "%s: delivered %r, recorded %r" % (kind, frames_of(lines), recorded))
    t.check(len(ends_of(lines)) == 1, "%s: end reports %r" % (kind, ends_of(lines)))
    pngs = sorted(os.listdir(live)) if os.path.isdir(live) else []
    t.check(pngs == sorted(os.listdir(done)), "%s: %d pictures written, %d by play" %
            (kind, len(pngs), len(os.listdir(done))))
    differ = [p for p in pngs if not filecmp.cmp(os.path.join(live, p), os.path.join(done, p), shallow=False)]
    t.check(not differ, "%s: pictures differ from the finished set's: %r" % (kind, differ[:5]))
    t.check(filecmp.cmp(t.path("%s/live.wav" % kind), t.path("%s/done.wav" % kind), shallow=False),
            "%s: the sound differs from the finished set's" % kind)
    # The contact sheet of the first ten pictures: 5 x 2 of them at half size.
    with open(t.path("%s/sheet.png" % kind), "rb") as f:
        head = f.read(24)
    t.check(head[:8] == b"\x89PNG\r\n\x1a\n" and int.from_bytes(head[16:20], "big") > 5 * 176 // 2,
            "%s: the contact sheet %r" % (kind, head))
    # The first picture was shown while the stream was held: well before the download's last write.
    if pngs:
        ahead = os.path.getmtime(out) - os.path.getmtime(os.path.join(live, pngs[0]))
        t.check(ahead > PAUSE_MS / 2000.0, "%s: the first picture came only %.2f s before the end" % (kind, ahead))

# --- A download the device cuts while it plays: the end once, exactly the frames recorded --------
rec, _ = t.record("cut", "--video", "h264", "--audio", "pcm8", *common)
with sim("cut", rec, "--kind", "gorm", "--close-after", "15000") as s:
    rc, lines, err = download_play(s, t.path("cut/dl.qdx"))
rc2, played, _ = t.qdxpb_run("play", t.path("cut/dl.qdx"), "--trace")
recorded = frames_of(played.splitlines())
if t.check(rc == 0 and rc2 == 0, "cut: rc %d / %d %s" % (rc, rc2, err[-300:])):
    t.check(0 < len(recorded) < 51, "cut: %d pictures recorded" % len(recorded))
    t.check(frames_of(lines) == recorded, "cut: delivered %r, recorded %r" % (frames_of(lines), recorded))
    t.check(len(ends_of(lines)) == 1, "cut: end reports %r" % ends_of(lines))

# --- The control script on the download channel, while it arrives --------------------------------
rec, _ = t.record("script", "--video", "h264", "--audio", "pcm8", *common)


# The frames of the downloaded set, as qdxpb play numbers them (set by the first run).
RECORDED = None


def scripted(name, *steps):
    with sim(name, rec, "--kind", "gorm", "--pause-at", "15000", "--pause-ms", "1500") as s:
        at = []
        for step in steps:
            at += ["--at", step]
        rc, lines, err = download_play(s, t.path(name + "/dl.qdx"), *at)
    t.check(rc == 0, "%s: rc %d %s" % (name, rc, err[-500:]))
    global RECORDED
    if RECORDED is None:
        rc, played, _ = t.qdxpb_run("play", t.path(name + "/dl.qdx"), "--trace")
        RECORDED = frames_of(played.splitlines())
    controls = [l for l in lines if l.startswith("control ")]
    t.check(controls == ["control %s -> 1" % step for step in steps], "%s: controls %r" % (name, controls))
    return lines


# Pause: fillers only; a step shows exactly one frame; play goes on; a seek to 0 % starts at the
# first frame again and plays to the end. The play can be at the newest recorded frame when it
# pauses, and the device holds its stream for 1.5 s: the step's frame may come only when the
# stream goes on. While stepping the clock counts the fillers too, each held 2 ms, so 2,000 of
# them leave the step at least 4 s on any machine before the script plays on.
lines = scripted("pause", "10:pause", "15:step", "2015:play", "2025:seek=0")
idx = {l.split()[1]: i for i, l in enumerate(lines) if l.startswith("control ")}
if len(idx) == 4:
    paused = frames_of(lines[idx["10:pause"] + 1:idx["15:step"]])
    # A host thread slower than the sink's wait lets one more frame through first.
    t.check(paused in ([], [11]), "pause: frames while paused %r" % paused)
    stepped = frames_of(lines[idx["15:step"] + 1:idx["2015:play"]])
    t.check(len(stepped) == 1, "pause: a step showed %r" % stepped)
    after = frames_of(lines[idx["2025:seek=0"] + 1:])
    t.check(after == RECORDED and len(after) > 40, "pause: after the seek %r, recorded %r" % (after, RECORDED))
    t.check(len(ends_of(lines)) == 1, "pause: end reports %r" % ends_of(lines))

# Fast play shows key frames only (every 25th picture), never one twice; audio and video off are
# accepted while the download arrives.
lines = scripted("fast", "3:audio=off", "4:video=off", "5:video=on", "6:speed=2")
i = next((n for n, l in enumerate(lines) if l == "control 6:speed=2 -> 1"), None)
if t.check(i is not None, "fast: no speed control line"):
    fast = frames_of(lines[i + 1:])
    keys = [n for k, n in enumerate(RECORDED or []) if k % 25 == 0]
    t.check(fast and set(fast) <= set(keys) and fast == sorted(set(fast)), "fast: frames %r, key frames %r" %
            (fast, keys))

t.finish()
