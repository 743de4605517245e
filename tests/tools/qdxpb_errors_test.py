#!/usr/bin/env python3
"""The tools fail as a person expects: quiet unless asked, one line on standard error that names
the cause and the next step, no summary after a failure, and one convention for exit codes
(0 success, 1 the work failed, 2 the command line is wrong) in qdxpb and qdxrec alike."""
import os
import resource
import struct
import subprocess
import sys
import zlib

from tool_test import SOUND_KINDS, ToolTest, built_with_asan, index_records

t = ToolTest(*sys.argv[1:5])
unregistered = dict(t.env, QDXPB_REGISTRY=t.path("empty-registry"))
good, _ = t.record("good", "--video", "h264", "--audio", "mulaw", "--frames", "30", "--size", "64x48")


def copy_recording(name, damage=None):
    """A copy of the good recording (media and index file), damaged by damage(media, index)."""
    media = bytearray(open(good, "rb").read())
    index = bytearray(open(good[:-4] + ".idx", "rb").read())
    if damage:
        media, index = damage(media, index)
    path = t.path(name + ".qdx")
    open(path, "wb").write(media)
    if index is not None:
        open(path[:-4] + ".idx", "wb").write(index)
    return path


def zero_count(media, index):
    media[48:52] = b"\0\0\0\0"
    return media, index


def no_end_mark(media, index):
    media[88] = 0
    return media, index


records = index_records(good[:-4] + ".idx")
cut_at = records[20][1] + 10  # inside the packet of record 21
last_picture = max(n for n, _, kind in records[:20] if kind not in SOUND_KINDS)
no_index = copy_recording("no_index", lambda m, i: (m, None))
garbage = copy_recording("garbage", lambda m, i: (m, bytearray((n * 151 + 7) % 256 for n in range(len(i)))))
uncounted = copy_recording("uncounted", zero_count)
unmarked = copy_recording("unmarked", no_end_mark)
truncated = copy_recording("truncated", lambda m, i: (m[:cut_at], i))

t.register()
# command, exit code, words the one error line holds, words it must not hold
cases = [
    (["play", good], 1, ['run "qdxpb register"'], [], unregistered),
    (["play", no_index], 1, ["no_index.idx is missing", 'run "qdxpb repair ' + no_index + '"'], [], None),
    (["play", garbage], 1, ["garbage.idx is damaged", "qdxpb repair"], [], None),
    (["play", uncounted], 1, ["counts no frames", "qdxpb repair"], [], None),
    (["play", unmarked], 1, ["no end mark"], ["repair"], None),
    (["play", truncated], 1, ["damaged", "QDXPB_CALL_BREAK_FILE", "after frame %d" % last_picture, "qdxpb repair"],
     [], None),
    (["play", t.path("missing.qdx")], 1, ["cannot open", "No such file or directory"], [], None),
    (["play", good, "--audio", t.path("nowhere/x.wav")], 1, ["cannot write", "No such file or directory"], [], None),
    (["play", good, "--frames", good + "/pictures"], 1, ["cannot write pictures into", "Not a directory"], [], None),
    (["play", good, "--every", "0"], 2, ["--every must be 1 or more"], [], None),
    (["play", good, "--until=-1"], 2, ["--until must be 0 or more"], [], None),
    (["play", good, "--channel", "17"], 2, ["--channel must be 1 to 16"], [], None),
    (["play", good, good, "--channel", "2"], 2, ["--channel takes one recording"], [], None),
    (["play"] + [good] * 17, 2, ["1 to 16 recordings"], [], None),
    (["play", good, "--at", "5:2:pause"], 2, ["channel 2 plays no recording"], [], None),
    (["play", good, "--frog"], 2, ["unknown option --frog", "qdxpb play --help"], [], None),
    (["frobnicate"], 2, ['unknown subcommand "frobnicate"', "register"], [], None),
    ([], 2, ["no subcommand given"], [], None),
    (["info", t.path("missing.qdx")], 1, ["cannot open", "No such file or directory"], [], None),
    (["repair"], 2, ["file is required", "qdxpb repair --help"], [], None),
]
for args, code, words, absent, env in cases:
    rc, out, err = t.qdxpb_run(*args, env=env)
    name = "qdxpb " + " ".join(os.path.basename(a) if a.startswith(t.work) else a for a in args[:4])
    lines = err.splitlines()
    t.check(rc == code, f"{name}: exit code {rc}, not {code}: {err!r}")
    t.check(len(lines) == 1 and lines[0].startswith("qdxpb: "), f"{name}: not one error line: {err!r}")
    t.check(all(w in err for w in words) and not any(w in err for w in absent), f"{name}: {err!r}")
    t.check("frames=" not in out and "sound:" not in out, f"{name}: a summary after the failure: {out!r}")
    # Nothing plays when an output cannot be written.
    if "--audio" in args or "--frames" in args:
        t.check(out == "", f"{name}: played before failing: {out!r}")

# Quiet by default; the module's log on standard error with -v, in a file with --log or with
# QDXPB_LOG_FILE.
rc, out, err = t.qdxpb_run("play", good)
t.check(rc == 0 and err == "" and out.startswith("event channel=1"), f"quiet play: rc {rc}, {err[:200]!r}")
rc, out, err = t.qdxpb_run("-v", "play", good)
t.check(rc == 0 and "QDXPB Initial." in err, f"-v: {err[:200]!r}")
rc, out, err = t.qdxpb_run("play", good, "-v")
t.check(rc == 0 and "QDXPB Initial." in err, f"play -v: {err[:200]!r}")
log = t.path("module.log")
rc, out, err = t.qdxpb_run("play", good, "--log", log)
t.check(rc == 0 and err == "" and "QDXPB Initial." in open(log).read(), f"--log: {err[:200]!r}")
env_log = t.path("env.log")
rc, out, err = t.qdxpb_run("play", good, env=dict(t.env, QDXPB_LOG_FILE=env_log))
t.check(rc == 0 and err == "" and "QDXPB Initial." in open(env_log).read(), "QDXPB_LOG_FILE")
rc, out, err = t.qdxpb_run("play", good, "--log", t.path("nowhere/module.log"))
t.check(rc == 1 and "cannot write the log" in err and out == "", f"--log unwritable: {rc} {err!r}")
rc, out, err = t.qdxpb_run("--help")
t.check(rc == 0 and "play" in out, "--help")

# A damaged file: the event shown by name, and the frames before the damage still delivered.
rc, out, err = t.qdxpb_run("play", truncated)
t.check("event channel=1 code=4 QDXPB_CALL_BREAK_FILE" in out, f"break event: {out!r}")

# qdxrec speaks the same codes.
rec_cases = [
    ([t.path("r.qdx"), "--video", "jpeg", "--frog"], 2, ["unknown option --frog"]),
    ([t.path("r.qdx"), "--frames", "0"], 2, ["--frames must be 1 to 1000000"]),
    ([t.path("r.qdx"), "--video", "vp9"], 2, ['--video must be jpeg, mpeg4, mpeg4-1, h264 or none, not "vp9"']),
    ([t.path("r.qdx"), "--fps", "100"], 2, ["--fps must be 1"]),
    ([t.path("noext"), "--video", "jpeg"], 2, ["needs an extension"]),
    ([t.path("r.qdx"), "--video", "h264", "--from-es", t.path("missing.h264")], 1, ["cannot read"]),
    ([t.path("nowhere/r.qdx"), "--video", "jpeg"], 1, ["cannot create"]),
]
for args, code, words in rec_cases:
    rc, out, err = t.run([t.qdxrec] + args)
    t.check(rc == code and all(w in err for w in words) and len(err.splitlines()) == 1,
            f"qdxrec {' '.join(args[1:])}: rc {rc}, {err!r}")


# resize: what cannot be done is said, with exit code 1, never an abort.
def png(path, w, h):
    raw = b"".join(b"\0" + bytes(v for x in range(w) for v in (x % 256, y % 256, 128)) for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    open(path, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                           chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


small = t.path("small.png")
png(small, 64, 48)
rc, out, err = t.qdxpb_run("resize", small, t.path("o.png"), "--size", "65535x65535")
t.check(rc == 1 and "too large" in err and len(err.splitlines()) == 1, f"resize 65535x65535: rc {rc}, {err!r}")
rc, out, err = t.qdxpb_run("resize", small, t.path("o.png"), "--size", "128x96", "--method", "super")
t.check(rc == 1 and "only shrinks" in err, f"resize super enlarging: rc {rc}, {err!r}")
rc, out, err = t.qdxpb_run("resize", small, t.path("o.png"), "--size", "32x24", "--method", "super")
t.check(rc == 0 and os.path.exists(t.path("o.png")), f"resize super shrinking: rc {rc}, {err!r}")
rc, out, err = t.qdxpb_run("resize", small, t.path("o.png"), "--size", "big")
t.check(rc == 2 and "--size wants WxH" in err, f"resize --size big: rc {rc}, {err!r}")
# The pictures of a 30000x30000 resize do not fit in a gigabyte of address space.
if built_with_asan(t.qdxpb):
    limited = dict(t.env, ASAN_OPTIONS=t.env.get("ASAN_OPTIONS", "") + ":allocator_may_return_null=1:"
                   "max_allocation_size_mb=1024")
    limit = None
else:
    limited = t.env

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
p = subprocess.run([t.qdxpb, "resize", small, t.path("o.png"), "--size", "30000x30000"], env=limited,
                   capture_output=True, text=True, preexec_fn=limit)
t.check(p.returncode == 1 and "cannot allocate" in p.stderr, f"resize beyond memory: rc {p.returncode}, {p.stderr!r}")

t.finish()
