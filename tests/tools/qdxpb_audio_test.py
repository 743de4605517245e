#!/usr/bin/env python3
"""qdxpb play --audio FILE.wav: the sound of a recording written as a WAV in the delivered format,
every sound frame of the play range in it. Run many copies at once (each with its own work
folder): the last frames must not be lost however loaded the machine is."""
import os
import re
import sys
import wave

from tool_test import SOUND_KINDS, ToolTest, index_records

t = ToolTest(*sys.argv[1:5])
t.register()

# codec, bits, samples a frame of the recording maker's sound holds
for codec, bits, samples in (("adpcm", 16, 512), ("mulaw", 8, 320), ("pcm8", 8, 320), ("g726", 16, 320)):
    rec, _ = t.record(codec, "--video", "jpeg", "--audio", codec, "--frames", "50", "--size", "64x48")
    # The play range ends with the last picture's record: sound recorded after it is not played.
    records = index_records(rec[:-4] + ".idx")
    last_picture = max(n for n, _, kind in records if kind not in SOUND_KINDS)
    expected = samples * sum(1 for n, _, kind in records if kind in SOUND_KINDS and n < last_picture)
    wav_path = t.path(codec + ".wav")
    rc, out, err = t.qdxpb_run("play", rec, "--audio", wav_path)
    line = next((l for l in out.splitlines() if l.startswith("sound: ")), "")
    m = re.match(r"sound: (\d+) bytes, (\d+)-bit mono 8000 Hz, [\d.]+ s: (.+)$", line)
    if not t.check(rc == 0 and m, f"{codec}: play failed or no sound line (rc {rc}): {line!r} {err[-300:]!r}"):
        continue
    t.check(int(m.group(2)) == bits and os.path.abspath(m.group(3)) == os.path.abspath(wav_path), f"{codec}: {line!r}")
    with wave.open(wav_path, "rb") as w:
        t.check((w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, bits // 8, 8000),
                f"{codec}: format {w.getparams()}")
        t.check(w.getnframes() * w.getsampwidth() == int(m.group(1)), f"{codec}: {w.getnframes()} samples for {m.group(1)} bytes")
        t.check(w.getnframes() == expected,
                f"{codec}: {w.getnframes() * 1000 / 8000} ms of sound where the play range holds {expected * 1000 / 8000} ms")

# No sound in the recording: no WAV, and the run still succeeds.
rec, _ = t.record("mute", "--video", "jpeg", "--frames", "10", "--size", "64x48")
wav_path = t.path("mute.wav")
rc, out, err = t.qdxpb_run("play", rec, "--audio", wav_path)
t.check(rc == 0 and "sound: none delivered, no WAV written" in out and not os.path.exists(wav_path),
        f"mute: rc {rc}, {out[-300:]!r} {err[-300:]!r}")

t.finish()
