#!/usr/bin/env python3
"""The log of a whole run of the device and reader tests holds no credential: not the test
passwords, not their Basic values, and no request head (an Authorization line, a "Password="
query, a cookie or a session close) at all, masked or not."""
import sys

path = sys.argv[1]
forbidden = ["s3cretPw", "YWRtaW46czNjcmV0UHc", "Pa55word", "dmlld2VyOlBhNTV3b3Jk",
             "Authorization", "Password=", "Cookie=", "Session: "]
try:
    lines = open(path, encoding="latin-1").read().splitlines()
except FileNotFoundError:
    sys.exit(f"{path}: no log was written, so the run proves nothing")
if not any("QDX" in l for l in lines):
    sys.exit(f"{path}: no line of the device client reached the log")
bad = [l for l in lines if any(f.lower() in l.lower() for f in forbidden)]
if bad:
    print("\n".join(bad[:20]))
    sys.exit(f"{len(bad)} log lines carry a credential or a request head")
print(f"{path}: {len(lines)} lines, none with a credential")
