#!/usr/bin/env python3
"""qdxpb play --audio FILE.wav: the sound of a recording written as a WAV in the delivered format."""
import os
import re
import shutil
import subprocess
import sys
import wave

qdxpb, qdxrec, module, work = sys.argv[1:5]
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

# codec, bits, frames of 40 ms pictures (25 per second)
for codec, bits in (("adpcm", 16), ("mulaw", 8), ("pcm8", 8), ("g726", 16)):
    rec = os.path.join(work, codec + ".qdx")
    rc, out = run([qdxrec, rec, "--video", "jpeg", "--audio", codec, "--frames", "50", "--size", "64x48"])
    if rc != 0:
        failures.append(f"{codec}: qdxrec failed: {out}")
        continue
    m = re.search(r"duration (\d+)\.(\d+) s", out)
    duration_ms = int(m.group(1)) * 1000 + int(m.group(2)) if m else None
    wav_path = os.path.join(work, codec + ".wav")
    rc, out = run([qdxpb, "play", rec, "--audio", wav_path])
    line = next((l for l in out.splitlines() if l.startswith("sound: ")), "")
    m = re.match(r"sound: (\d+) bytes, (\d+)-bit mono 8000 Hz, [\d.]+ s: (.+)$", line)
    if rc != 0 or not m:
        failures.append(f"{codec}: play failed or no sound line (rc {rc}): {line!r}")
        continue
    if int(m.group(2)) != bits or os.path.abspath(m.group(3)) != os.path.abspath(wav_path):
        failures.append(f"{codec}: {line!r}")
    with wave.open(wav_path, "rb") as w:
        if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (1, bits // 8, 8000):
            failures.append(f"{codec}: format {w.getparams()}")
        if w.getnframes() * w.getsampwidth() != int(m.group(1)):
            failures.append(f"{codec}: {w.getnframes()} samples for {m.group(1)} bytes")
        sound_ms = w.getnframes() * 1000 / 8000
    # The sound lasts as long as the recording, within one sound frame (at most 128 ms).
    if duration_ms is None or abs(sound_ms - duration_ms) > 128:
        failures.append(f"{codec}: {sound_ms} ms of sound for a {duration_ms} ms recording")

# No sound in the recording: no WAV, and the run still succeeds.
rec = os.path.join(work, "mute.qdx")
run([qdxrec, rec, "--video", "jpeg", "--frames", "10", "--size", "64x48"])
wav_path = os.path.join(work, "mute.wav")
rc, out = run([qdxpb, "play", rec, "--audio", wav_path])
if rc != 0 or "sound: none delivered, no WAV written" not in out or os.path.exists(wav_path):
    failures.append(f"mute: rc {rc}, {out[-300:]!r}")

run([qdxpb, "unregister", module])
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("ok")
