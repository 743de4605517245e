#!/usr/bin/env python3
"""qdxpb repair FILE: a damaged recording mended through the registered module, checked by the
independent checker; one line per notification, the exit code telling success from error."""
import os
import shutil
import subprocess
import sys

qdxpb, qdxrec, module, checker, work = sys.argv[1:6]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
env = dict(os.environ, QDXPB_REGISTRY=os.path.join(work, "registry"))
failures = []


def run(args):
    p = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
    return p.returncode, p.stdout


rc, out = run([qdxpb, "register", module])
if rc != 0:
    sys.exit("register failed:\n" + out)

rec = os.path.join(work, "cam.qdx")
rc, out = run([qdxrec, rec, "--video", "h264", "--audio", "mulaw", "--frames", "40", "--size", "64x48"])
if rc != 0:
    sys.exit("qdxrec failed:\n" + out)
os.remove(os.path.join(work, "cam.grp"))  # a lone media file with its index
data = bytearray(open(rec, "rb").read())
at = len(data) // 2
data[at:at] = b"\x11" * 40          # garbage inside the file
data[48:52] = b"\0\0\0\0"            # head count gone
open(rec, "wb").write(data)

rc, out = run([qdxpb, "repair", rec])
lines = out.splitlines()
if rc != 0:
    failures.append("repair exit code %d" % rc)
if not lines or not all(l.startswith("CH1: Status=normal File.Path=%s Repair.Percent=" % rec) for l in lines):
    failures.append("notification lines: %r" % lines[:3])
elif not lines[-1].endswith("Repair.Percent=100"):
    failures.append("last line %r" % lines[-1])
c = subprocess.run([sys.executable, checker, rec], capture_output=True, text=True)
if c.returncode != 0:
    failures.append("checker: " + c.stdout)

# No packet at all: the error notification and exit code 1.
empty = os.path.join(work, "empty.qdx")
open(empty, "wb").write(bytes(data[:90]) + b"\x11" * 500)
rc, out = run([qdxpb, "repair", empty])
if rc != 1 or out.splitlines() != ["CH1: Status=error"]:
    failures.append("no packet: rc %d, %r" % (rc, out))

# A head without its end mark: left alone, exit code 1.
bad = os.path.join(work, "bad.qdx")
head = bytearray(data[:200])
head[88] = 0
open(bad, "wb").write(head)
rc, out = run([qdxpb, "repair", bad])
if rc != 1 or open(bad, "rb").read() != bytes(head):
    failures.append("no end mark: rc %d" % rc)

for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
