#!/usr/bin/env python3
"""The README's "Trying it" is what a person sees: it starts by registering the module, its first
example runs as shown (numbers may differ, "…" stands for any text, a line of "…" alone for any
lines), and it lists the exit codes both tools use.

usage: readme_test.py QDXPB QDXREC MODULE README WORKDIR"""
import os
import re
import shutil
import subprocess
import sys

qdxpb, qdxrec, module, readme, work = map(os.path.abspath, sys.argv[1:6])
failures = []
text = open(readme).read()
section = text[text.index("## Trying it"):text.index("\n## ", text.index("## Trying it") + 3)]
blocks = section.split("```\n")
block = blocks[1] if len(blocks) > 2 else ""
commands = [l for l in block.splitlines() if l.startswith("$ ")]
if len(commands) < 2 or not commands[1].startswith("$ $Q register"):
    failures.append("the first example does not start with qdxpb register: %r" % commands[:2])
for code in ("| 0 | success |", "| 1 | the work failed", "| 2 | the command line is wrong"):
    if code not in section:
        failures.append("exit code row %r missing" % code)


def pattern(expected):
    """A line of the README as a regular expression: numbers and "…" stand for what varies."""
    parts = re.split(r"(…|\d+(?:\.\d+)?)", expected)
    return re.compile("".join(".*" if p == "…" else r"\d+(?:\.\d+)?" if re.fullmatch(r"\d+(?:\.\d+)?", p)
                              else re.escape(p) for p in parts) + "$")


def matches(expected, actual):
    """Whether the actual lines are the expected ones, a line of "…" standing for any lines."""
    if not expected:
        return not actual
    if expected[0].strip() == "…":
        return any(matches(expected[1:], actual[k:]) for k in range(len(actual) + 1))
    return bool(actual) and pattern(expected[0]).match(actual[0]) is not None and matches(expected[1:], actual[1:])


shutil.rmtree(work, ignore_errors=True)
home = os.path.join(work, "home", "you")
os.makedirs(home)
# The registry where a person's is, under a home of the test's own standing for /home/you.
env = {k: v for k, v in os.environ.items() if k not in ("QDXPB_REGISTRY", "XDG_CONFIG_HOME", "QDXPB_LOG_FILE")}
env.update(HOME=home, Q=qdxpb, R=qdxrec)
lines = block.splitlines()
at = 0
while at < len(lines):
    line = lines[at]
    at += 1
    if not line.startswith("$ ") or line.startswith("$ Q="):
        continue
    expected = []
    while at < len(lines) and not lines[at].startswith("$ "):
        expected.append(lines[at].replace("/home/you", home))
        at += 1
    command = line[2:]
    if "$Q register" in command:
        command += " " + module  # the module built here, wherever the build tree is
    p = subprocess.run(["bash", "-c", command], cwd=work, env=env, capture_output=True, text=True, timeout=300)
    actual = (p.stdout + p.stderr).splitlines()
    if p.returncode != 0 or not matches(expected, actual):
        failures.append("%s gave (%d):\n  %s\nwhere the README shows:\n  %s" %
                        (command, p.returncode, "\n  ".join(actual[:12]), "\n  ".join(expected)))
subprocess.run([qdxpb, "unregister", module], env=env, capture_output=True)
for f in failures:
    print("FAIL: " + f)
sys.exit(1 if failures else 0)
