#!/usr/bin/env python3
"""qdxpb download against qdxdevsim on loopback, for each device kind: the set it writes read
back by the independent checker frame for frame and compared with the recording's frames in the
range (in the device's form), its index kinds against the recording's, the set played and
examined through the module; the status lines in their order, the summary, the exit codes, the
faults on the stream, the stop by a signal, the temporary path and the password's secrecy.

usage: qdxpb_download_test.py QDXPB QDXREC MODULE QDXDEVSIM CHECKER WORKDIR
"""
import os
import pty
import re
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from tool_test import SOUND_KINDS, ToolTest, index_records  # noqa: E402
import qdxdevsim_client as dc  # noqa: E402

QDXPB, QDXREC, MODULE, SIM, CHECKER, WORK = sys.argv[1:7]
t = ToolTest(QDXPB, QDXREC, MODULE, WORK)
t.register()
checker = dc.load_checker(CHECKER)
PASSWORD = "Pw-7q!x"
PWFILE = t.path("password")
with open(PWFILE, "w") as f:
    f.write(PASSWORD + "\n")
ENV = dict(t.env, QDXPB_ROOT=t.path("root"))

# 25 pictures a second with a key frame every second, from 12:00:00: the range's first and last
# seconds each begin with a key frame, so both edges fall on frames that are recorded.
BASE = "2024-01-01 12:00:00"
FROM, TO = "2024/01/01 12:00:01", "2024/01/01 12:00:03"
FROM_T, TO_T = (2024, 1, 1, 12, 0, 1), (2024, 1, 1, 12, 0, 3)
common = ["--frames", "100", "--fps", "25", "--gop", "25", "--size", "176x144", "--start", BASE]
REC = {
    "mpeg4": t.record("mpeg4", "--video", "mpeg4-1", "--audio", "adpcm", *common)[0],
    "h264": t.record("h264", "--video", "h264", "--audio", "pcm8", *common)[0],
    "jpeg": t.record("jpeg", "--video", "jpeg", "--audio", "mulaw", *common)[0],
}
KINDS = [("dw1", "mpeg4"), ("hask", "mpeg4"), ("fjel", "mpeg4"), ("gorm", "h264"), ("dw", "jpeg")]
STREAM_BYTES = {}  # kind -> stream bytes the simulator sent for the range
STATUS = re.compile(r"^status (\S+)(.*)$")
SUMMARY = re.compile(r"^downloaded frames=(\d+) files=(\d+) bytes=(\d+) seconds=[\d.]+ percent=(\d+) path=(.+)$")


def sim(name, kind, rec, *extra, max_seconds=60):
    return dc.Sim(SIM, WORK, name, ["--kind", kind, "--recording", REC[rec], "--user", "admin",
                                    "--password-file", PWFILE, "--once"] + list(extra), max_seconds=max_seconds)


def download(s, out, *extra, frm=FROM, to=TO, env=None, stdin=None, user="admin", pwfile=PWFILE):
    args = [QDXPB, "download", "--host", "127.0.0.1", "--port", str(s.port if s else closed_port()), "--user", user,
            "--password-file", pwfile, "--channel", "1", "--from", frm, "--to", to]
    if out:
        args += ["--out", out]
    p = subprocess.run(args + list(extra), env=env or ENV, capture_output=True, text=True, timeout=240,
                       input=stdin)
    return p.returncode, p.stdout, p.stderr


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def kinds_of(index_path):
    return [kind for _, _, kind in index_records(index_path)]


def set_kinds(path):
    medias, indexes, _ = checker.set_names(path)
    out = []
    for i in indexes:
        out += kinds_of(i)
    return out


def strict_check(path, name):
    p = subprocess.run([sys.executable, CHECKER, path, "--strict"], capture_output=True, text=True)
    return t.check(p.returncode == 0, "%s: the checker finds %s" % (name, p.stdout.strip()))


def expected_frames(kind, rec):
    """The recording's frames the device sends for the range, from the first key frame on (the
    reader starts recording there), with the recording's index kinds."""
    frames = dc.recording_frames(checker, REC[rec])
    kinds = kinds_of(REC[rec][:-4] + ".idx")
    times = dc.device_times(frames)
    end = None if kind == "hask" else dc.utc_ms(TO_T)
    want = dc.select_frames(times, frames, dc.utc_ms(FROM_T), end, "cross", kind != "dw")
    if kind == "hask":  # the request carries no end: the module stops at the first frame at or after it
        want = want[:next(n for n, i in enumerate(want) if times[i] >= dc.utc_ms(TO_T)) + 1]
    first_key = next(n for n, i in enumerate(want) if kinds[i] == 0x1001 or (frames[i]["video"] and frames[i]["codec"] == 2))
    return [(frames[i], kinds[i], times[i]) for i in want[first_key:]]


def same_payload(kind, got, f):
    """The recorded frame against the recording's frame as the device sends it: Fjel and Gorm
    keep the device's own time record in front of a picture; a program-stream sound frame is the
    whole packet, whose first 32 bytes the device fills."""
    want = dc.device_form(f) if f["video"] else f["bytes"]
    b = got["bytes"]
    if f["video"] and kind == "fjel":
        return b[:6] == b"\0\0\1\xb2\x0f\x01" and b[14:] == want
    if f["video"] and kind == "gorm":
        return b[:7] == b"\0\0\0\1\x1f\x0f\x07" and b[20:] == want
    if not f["video"] and kind in ("dw1", "hask"):
        return len(b) == len(want) and b[32:] == want[32:]
    return b == want


def check_set(kind, rec, path, name, exact=True, damaged=0):
    """The set against the recording; returns the frames recorded. Exact: every frame of the
    range, in order. Otherwise (a cut or damaged stream) the frames are the recording's in order
    with gaps, except at most `damaged` of them: the frame a fault cut or filled with garbage."""
    if not strict_check(path, name):
        return []
    got = dc.recording_frames(checker, path)
    kinds = set_kinds(path)
    want = expected_frames(kind, rec)
    if exact and not t.check(len(got) == len(want), "%s: %d frames recorded, %d in the range" % (name, len(got), len(want))):
        return got
    j, bad = 0, 0
    for n, g in enumerate(got):
        k = j
        while not exact and k < len(want) and not (want[k][0]["video"] == g["video"] and same_payload(kind, g, want[k][0])):
            k += 1
        if k >= len(want) or not same_payload(kind, g, want[k][0]):
            bad += 1
            if not t.check(not exact and bad <= damaged, "%s: frame %d is not the recording's" % (name, n + 1)):
                return got
            continue
        if g["video"] and want[k][0]["codec"] != 2:
            t.check(kinds[n] == want[k][1], "%s: frame %d indexed %X, the recording has %X" % (name, n + 1, kinds[n], want[k][1]))
        j = k + 1
    return got


def status_lines(err):
    return [STATUS.match(l) for l in err.splitlines() if STATUS.match(l)]


# --- Each kind: the set, the texts, the summary, play and info -----------------------------------
for kind, rec in KINDS:
    name = kind
    out = t.path("%s/dl.qdx" % kind)
    with sim(name, kind, rec) as s:
        rc, stdout, err = download(s, out)
        STREAM_BYTES[kind] = s.wait_line(lambda l: l.get("event") == "stream")["bytes"]
    if not t.check(rc == 0, "%s: rc %d %s" % (name, rc, err[-500:])):
        continue
    got = check_set(kind, rec, out, name)
    # The range's edges: the frame at the start and the one at the end are both in the set.
    want = expected_frames(kind, rec)
    t.check(want and want[0][2] == dc.utc_ms(FROM_T) and want[-1][2] == dc.utc_ms(TO_T),
            "%s: the range does not begin and end on frames" % name)
    lines = status_lines(err)
    names = [m.group(1) for m in lines]
    t.check(names[:2] == ["download_first", "normal"] and names[-1] == "download_end" and
            set(names[2:-1]) <= {"normal"}, "%s: status lines %r" % (name, names[:3] + names[-2:]))
    t.check(lines[0].group(2).startswith(" path=%s total=00/00/00 00:00:02 server_time=2024/01/01 12:00:01" % out),
            "%s: first line %r" % (name, lines[0].group(0)))
    percents = [int(re.search(r"percent=(\d+)", m.group(2)).group(1)) for m in lines if m.group(1) == "normal"]
    t.check(percents[0] == 0 and percents == sorted(set(percents)) and percents[-1] == 99,
            "%s: percents %r" % (name, percents))
    t.check(lines[-1].group(2).startswith(" path=" + out), "%s: end line %r" % (name, lines[-1].group(0)))
    m = SUMMARY.match(stdout.strip())
    if t.check(m, "%s: summary %r" % (name, stdout)):
        t.check(int(m.group(1)) == len(got) and m.group(2) == "1" and int(m.group(3)) == os.path.getsize(out) and
                m.group(4) == "100" and m.group(5) == out, "%s: summary %r" % (name, stdout))
    rc, info, ierr = t.qdxpb_run("info", out)
    t.check(rc == 0 and "index: consistent" in info, "%s: info rc %d %s" % (name, rc, info + ierr))
    rc, played, perr = t.qdxpb_run("play", out)
    pictures = sum(1 for g in got if g["video"])
    t.check(rc == 0 and ("frames=%d " % pictures) in played, "%s: play rc %d %s" % (name, rc, played + perr))
    # The simulator saw the module's requests in their exact forms and no credential in the clear.
    t.check(not [l for l in s.requests() if l.get("form") == "differs"], "%s: a request differs" % name)
    with open(s.log) as f:
        t.check(PASSWORD not in f.read(), "%s: the password reached the simulator's log" % name)

# A device that sends its stream in the same write as its answer: the first frame is kept.
for kind, rec in [k for k in KINDS if k[0] != "hask"]:
    with sim("atonce_" + kind, kind, rec, "--stream-pause-ms", "0") as s:
        out = t.path("atonce_%s/dl.qdx" % kind)
        rc, _, err = download(s, out, "--quiet")
    if t.check(rc == 0, "at once %s: rc %d %r" % (kind, rc, err)):
        check_set(kind, rec, out, "at once " + kind)

# On a terminal the progress is one line redrawn in place.
master, slave = pty.openpty()
with sim("terminal", "gorm", "h264") as s:
    p = subprocess.Popen([QDXPB, "download", "--host", "127.0.0.1", "--port", str(s.port), "--user", "admin",
                          "--password-file", PWFILE, "--channel", "1", "--from", FROM, "--to", TO,
                          "--out", t.path("terminal/dl.qdx")], env=ENV, stdout=subprocess.PIPE, stderr=slave)
    os.close(slave)
    shown = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    stdout, _ = p.communicate(timeout=60)
os.close(master)
shown = shown.decode(errors="replace")
t.check(p.returncode == 0 and SUMMARY.match(stdout.decode().strip()), "terminal: rc %r %r" % (p.returncode, stdout))
draws = [d for d in shown.split("\r") if d.strip()]
t.check(len(draws) > 10 and "status " not in shown, "terminal: %d redraws in %r" % (len(draws), shown[:200]))
t.check(re.match(r"download 100%  \d+ frames  [\d.]+ [KM]?B  [\d.]+ [KM]?B/s  0:00 left\s*$", draws[-1]) is not None,
        "terminal: last line %r" % draws[-1])

# --- Ranges the module refuses, and a range without frames --------------------------------------
with sim("norange", "dw1", "mpeg4") as s:
    for frm, to, why in [(FROM, FROM, "equal"), ("2024/01/01 12:00", TO, "short"), ("2024/13/01 12:00:00", TO, "month"),
                         (TO, FROM, "reversed")]:
        rc, _, err = download(s, t.path("norange.qdx"), frm=frm, to=to)
        t.check(rc == 2 and err.startswith("qdxpb: "), "%s times: rc %d %r" % (why, rc, err))
    t.check(s.requests() == [], "refused times still reached the device")
with sim("nodata", "dw1", "mpeg4") as s:
    out = t.path("nodata/dl.qdx")
    rc, stdout, err = download(s, out, frm="2024/01/01 13:00:00", to="2024/01/01 13:00:05")
    t.check(rc == 1 and "no_record_data" in err and "status no_record_data" in err, "no data: rc %d %r" % (rc, err))
    t.check(not os.path.exists(out), "no data: a media file was left")
    t.check(SUMMARY.match(stdout.strip()) and " frames=0 files=0 " in stdout, "no data: summary %r" % stdout)

# --- Faults on the stream -----------------------------------------------------------------------
for kind, rec in KINDS:
    with sim("chunk_" + kind, kind, rec, "--chunk", "1") as s:
        out = t.path("chunk_%s/dl.qdx" % kind)
        rc, _, err = download(s, out, "--quiet")
    if t.check(rc == 0 and err == "", "1-byte pieces %s: rc %d %r" % (kind, rc, err)):
        check_set(kind, rec, out, "1-byte pieces " + kind)

# A stall after half the stream: the module's wait for the socket, scaled, ends the download with
# what came before it.
scaled = dict(ENV, QDX_WAIT_SCALE="1/50")
for kind, rec in [("dw1", "mpeg4"), ("gorm", "h264")]:
    with sim("stall_" + kind, kind, rec, "--stall-after", str(STREAM_BYTES.get(kind, 0) // 2)) as s:
        out = t.path("stall_%s/dl.qdx" % kind)
        rc, _, err = download(s, out, env=scaled)
    if t.check(rc == 0 and "status download_end" in err, "stall %s: rc %d %r" % (kind, rc, err[-300:])):
        got = check_set(kind, rec, out, "stall " + kind, exact=False)
        t.check(0 < len(got) < len(expected_frames(kind, rec)), "stall %s: %d frames" % (kind, len(got)))

# The device closes in the middle of a packet, or sends garbage in the middle of the stream.
for knob in ["--close-after", "--garbage-after"]:
    for kind, rec in KINDS:
        tag = "%s_%s" % (knob.strip("-").split("-")[0], kind)
        # Half-way through, and an odd count: the middle of a packet, and of a byte pair.
        with sim(tag, kind, rec, knob, str(STREAM_BYTES.get(kind, 0) // 2 | 1)) as s:
            out = t.path("%s/dl.qdx" % tag)
            rc, _, err = download(s, out)
        if t.check(rc == 0 and "status download_end" in err, "%s %s: rc %d %r" % (knob, kind, rc, err[-300:])):
            # A packet cut by the close can only end with the stream where no length says
            # where it ends; garbage inside a packet becomes part of that frame.
            got = check_set(kind, rec, out, "%s %s" % (knob, kind), exact=False, damaged=1 if knob == "--close-after" else 2)
            whole = len(expected_frames(kind, rec))
            if knob == "--close-after":
                t.check(0 < len(got) < whole, "%s %s: %d frames of %d" % (knob, kind, len(got), whole))
            else:
                t.check(whole // 2 < len(got) <= whole, "%s %s: %d frames of %d" % (knob, kind, len(got), whole))

# The disk at the host's limit before any frame: nothing written, the reason named.
with sim("nospace", "dw1", "mpeg4") as s:
    out = t.path("nospace/dl.qdx")
    rc, _, err = download(s, out, "--min-free-mb", str(1 << 31))
    t.check(rc == 1 and "status hdd_no_size" in err and "hdd_no_size" in err.splitlines()[-1],
            "no space: rc %d %r" % (rc, err))
    t.check(not os.path.exists(out), "no space: a media file was left")

# --- A signal stops the download; the files so far are closed and consistent --------------------
with sim("signal", "dw1", "mpeg4", "--delay-ms", "20") as s:
    out = t.path("signal/dl.qdx")
    p = subprocess.Popen([QDXPB, "download", "--host", "127.0.0.1", "--port", str(s.port), "--user", "admin",
                          "--password-file", PWFILE, "--channel", "1", "--from", FROM, "--to", TO, "--out", out],
                         env=ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    seen = ""
    end = time.monotonic() + 60
    while "status normal percent=5" not in seen and time.monotonic() < end:
        line = p.stderr.readline()
        if not line:
            break
        seen += line
    p.send_signal(signal.SIGINT)
    stdout, rest = p.communicate(timeout=60)
    t.check(p.returncode == 130, "signal: rc %r %r" % (p.returncode, rest))
    m = SUMMARY.match(stdout.strip())
    if t.check(m and int(m.group(1)) > 0, "signal: summary %r" % stdout):
        got = check_set("dw1", "mpeg4", out, "signal", exact=False)
        t.check(len(got) == int(m.group(1)), "signal: %d frames, the summary says %s" % (len(got), m.group(1)))

# --- The password from standard input, never shown; the temporary path --------------------------
with sim("stdin", "fjel", "mpeg4") as s:
    log = t.path("stdin.log")
    rc, stdout, err = download(s, None, "--log", log, pwfile="-", stdin=PASSWORD + "\n")
    t.check(rc == 0, "stdin: rc %d %r" % (rc, err))
    root = os.path.join(ENV["QDXPB_ROOT"], "tempvideo")
    m = SUMMARY.match(stdout.strip())
    t.check(m and m.group(5) == os.path.join(root, "test1.qdx") and int(m.group(1)) > 0, "temporary: %r" % stdout)
    t.check("temporary" in err and "deleted" in err, "temporary: not said %r" % err)
    t.check(os.path.isdir(root) and os.listdir(root) == [], "temporary: left %r" % (os.listdir(root) if os.path.isdir(root) else None))
    with open(log) as f:
        text = f.read()
    t.check("Fn_DW_Thread" in text, "stdin: the module's log is empty")
    for where, what in [("output", stdout + err), ("module log", text)]:
        t.check(PASSWORD not in what, "the password shows in the %s" % where)

# A default root that another user could reach is refused before anything is sent.
xdg = t.path("xdg")
os.makedirs(os.path.join(xdg, "qdxpb"), mode=0o755)
os.chmod(os.path.join(xdg, "qdxpb"), 0o755)
open_root = dict(t.env, XDG_RUNTIME_DIR=xdg)
open_root.pop("QDXPB_ROOT", None)
rc, _, err = download(None, None, env=open_root)
t.check(rc == 1 and "open to other users" in err, "open root: rc %d %r" % (rc, err))

# --- Login refused, device unreachable ----------------------------------------------------------
with sim("refused", "dw1", "mpeg4") as s:
    wrong = t.path("wrong")
    with open(wrong, "w") as f:
        f.write("nope\n")
    rc, _, err = download(s, t.path("refused.qdx"), pwfile=wrong)
    t.check(rc == 1 and "refused the login" in err, "refused: rc %d %r" % (rc, err))
rc, _, err = download(None, t.path("unreachable.qdx"))
t.check(rc == 1 and "cannot reach the device" in err, "unreachable: rc %d %r" % (rc, err))

t.finish()
