#!/usr/bin/env python3
"""qdxpb repair FILE: a damaged recording mended through the registered module and checked by the
independent checker; a progress line per percent (the output is not a terminal), a summary of
what the repair did, and for a failed repair the reason, with exit code 1."""
import os
import re
import subprocess
import sys

from tool_test import ToolTest, index_records

qdxpb, qdxrec, module, checker, work = sys.argv[1:6]
t = ToolTest(qdxpb, qdxrec, module, work)
t.register()

rec, _ = t.record("cam", "--video", "h264", "--audio", "mulaw", "--frames", "40", "--size", "64x48")
os.remove(t.path("cam.grp"))  # a lone media file with its index
packets = len(index_records(t.path("cam.idx")))
data = bytearray(open(rec, "rb").read())
at = len(data) // 2
data[at:at] = b"\x11" * 40          # garbage inside the file
data[48:52] = b"\0\0\0\0"            # head count gone
open(rec, "wb").write(data)

rc, out, err = t.qdxpb_run("repair", rec)
lines = out.splitlines()
t.check(rc == 0, "repair exit code %d: %r" % (rc, err))
progress = [l for l in lines if l.startswith("repair: ")]
percents = [int(re.match(r"repair: (\d+)%$", l).group(1)) for l in progress if re.match(r"repair: (\d+)%$", l)]
t.check(percents and percents == sorted(set(percents)) and percents[-1] == 100,
        "one progress line per percent, rising to 100: %r" % progress[:5])
t.check(not any("Status=" in l for l in lines), "no raw notification lines: %r" % lines[:3])
summary = lines[-1] if lines else ""
m = re.match(r"repaired (.+): (\d+) packets kept, (\d+) fillers? written covering (\d+) bytes?, "
             r"(\d+) index records written$", summary)
if t.check(m, "summary line %r" % summary):
    # Every packet stays; the garbage is covered by one filler, or is joined to a neighbour.
    t.check(m.group(1) == rec and int(m.group(2)) == packets, "kept %s of %d packets" % (m.group(2), packets))
    t.check(int(m.group(5)) == packets == len(index_records(t.path("cam.idx"))), "index records: %s" % summary)
    t.check((int(m.group(3)), int(m.group(4))) in ((0, 0), (1, 40)), "fillers: %s" % summary)
c = subprocess.run([sys.executable, checker, rec], capture_output=True, text=True)
t.check(c.returncode == 0, "checker: " + c.stdout)

# No packet at all: the reason, and exit code 1.
empty = t.path("empty.qdx")
open(empty, "wb").write(bytes(data[:90]) + b"\x11" * 500)
rc, out, err = t.qdxpb_run("repair", empty)
t.check(rc == 1 and "found no media packet" in err and err.count("\n") == 1,
        "no packet: rc %d, %r" % (rc, err))
t.check("repaired" not in out, "no summary after a failure: %r" % out)

# A head without its end mark: left alone, exit code 1, and said why before any work.
bad = t.path("bad.qdx")
head = bytearray(data[:200])
head[88] = 0
open(bad, "wb").write(head)
rc, out, err = t.qdxpb_run("repair", bad)
t.check(rc == 1 and open(bad, "rb").read() == bytes(head) and "no end mark" in err, "no end mark: rc %d %r" % (rc, err))

t.finish()
