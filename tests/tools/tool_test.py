"""What the tool tests share: a work folder of their own, the module registered in a registry
file inside it, the tools run with that registry, and failures collected for one report."""
import os
import shutil
import struct
import subprocess
import sys


class ToolTest:
    def __init__(self, qdxpb, qdxrec, module, work):
        self.qdxpb, self.qdxrec, self.module, self.work = qdxpb, qdxrec, module, work
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        env = dict(os.environ, QDXPB_REGISTRY=os.path.join(work, "registry"))
        env.pop("QDXPB_LOG_FILE", None)
        self.env = env
        self.failures = []

    def path(self, name):
        return os.path.join(self.work, name)

    def run(self, args, env=None, timeout=300):
        """(exit code, stdout, stderr) of a tool run."""
        p = subprocess.run(args, env=env or self.env, capture_output=True, text=True, timeout=timeout)
        return p.returncode, p.stdout, p.stderr

    def qdxpb_run(self, *args, **kw):
        return self.run([self.qdxpb] + [str(a) for a in args], **kw)

    def register(self):
        rc, out, err = self.qdxpb_run("register", self.module)
        if rc != 0:
            sys.exit("register failed:\n" + out + err)

    def record(self, name, *args):
        """Makes NAME.qdx with qdxrec; returns its path and qdxrec's output."""
        rec = self.path(name + ".qdx")
        rc, out, err = self.run([self.qdxrec, rec] + [str(a) for a in args])
        if rc != 0:
            sys.exit("qdxrec %s failed:\n%s%s" % (" ".join(map(str, args)), out, err))
        return rec, out

    def check(self, cond, text):
        if not cond:
            self.failures.append(text)
        return cond

    def finish(self):
        self.qdxpb_run("unregister", self.module)
        for f in self.failures:
            print("FAIL: " + f)
        print("ok" if not self.failures else "%d failure(s)" % len(self.failures))
        sys.exit(1 if self.failures else 0)


SOUND_KINDS = {0x8000, 0x8001, 0x8002, 0x8004}


def index_records(index_path):
    """(frame number, offset, kind) of every 36-byte record of an index file."""
    data = open(index_path, "rb").read()
    return [struct.unpack_from("<4xIII", data, at) for at in range(0, len(data) - 35, 36)]


def built_with_asan(binary):
    p = subprocess.run(["ldd", binary], capture_output=True, text=True)
    return "libasan" in p.stdout
