#!/usr/bin/env python3
"""qdxpb play REC [REC ...]: up to 16 recordings at once on channels 1..N of one filter, as a
recorder's client plays them: each channel's pictures in DIR/chN/, the sound of the first
channel in the WAV, one summary line per channel, and controls aimed at one channel."""
import os
import re
import struct
import sys
import wave

from tool_test import SOUND_KINDS, ToolTest, index_records

t = ToolTest(*sys.argv[1:5])
t.register()


def png_size(path):
    data = open(path, "rb").read(24)
    return struct.unpack(">II", data[16:24]) if data[:8] == b"\x89PNG\r\n\x1a\n" else None


def sound_samples(rec, samples_per_frame):
    """Samples of the sound frames in the play range (up to the last picture's record)."""
    records = index_records(rec[:-4] + ".idx")
    last = max(n for n, _, kind in records if kind not in SOUND_KINDS)
    return samples_per_frame * sum(1 for n, _, kind in records if kind in SOUND_KINDS and n < last)


# Three channels told apart by codec, size and length; the first two with sound of their own.
made = [
    t.record("one", "--video", "jpeg", "--audio", "mulaw", "--frames", "24", "--size", "64x48")[0],
    t.record("two", "--video", "h264", "--audio", "adpcm", "--frames", "31", "--size", "96x64")[0],
    t.record("three", "--video", "mpeg4-1", "--frames", "17", "--size", "128x96")[0],
]
sizes = [(64, 48), (96, 64), (128, 96)]
counts = [24, 31, 17]
frames = t.path("frames")
wav = t.path("first.wav")
rc, out, err = t.qdxpb_run("play", *made, "--frames", frames, "--audio", wav)
t.check(rc == 0, f"three channels: rc {rc} {err[-300:]!r}")
lines = out.splitlines()
for ch in (1, 2, 3):
    t.check(any(re.match(r"channel %d: frames=%d fillers=\d+ seconds=" % (ch, counts[ch - 1]), l) for l in lines),
            f"channel {ch}: no summary line in {lines!r}")
    folder = os.path.join(frames, "ch%d" % ch)
    names = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    t.check(names == ["%06d.png" % n for n in range(1, counts[ch - 1] + 1)], f"ch{ch}: {len(names)} pictures")
    t.check(all(png_size(os.path.join(folder, n)) == sizes[ch - 1] for n in names), f"ch{ch}: picture sizes")
t.check(os.path.isdir(frames) and not any(f.endswith(".png") for f in os.listdir(frames)),
        "pictures of several channels outside chN/")
t.check(sum(1 for l in lines if l.startswith("event channel=") and "QDXPB_CALL_PLAY_FORWARD_END" in l) == 3,
        f"one forward end per channel: {lines!r}")
with wave.open(wav, "rb") as w:
    # Channel 1's 8-bit mu-law sound, not channel 2's 16-bit ADPCM.
    t.check(w.getsampwidth() == 1 and w.getnframes() == sound_samples(made[0], 320),
            f"the WAV holds {w.getnframes()} {8 * w.getsampwidth()}-bit samples")

# A script for channel 2 only: channel 2 pauses between its 5th and 12th picture; channel 1 plays
# all of its pictures.
rc, out, err = t.qdxpb_run("play", made[0], made[1], "--at", "5:2:pause", "--at", "12:2:play", "--trace")
lines = out.splitlines()
t.check(rc == 0 and "control 5:2:pause -> 1" in lines and "control 12:2:play -> 1" in lines,
        f"channel script: rc {rc} {[l for l in lines if l.startswith('control')]!r} {err[-200:]!r}")
for ch, n in ((1, 24), (2, 31)):
    seen = [int(m.group(1)) for m in (re.match(r"channel %d: frame (\d+)$" % ch, l) for l in lines) if m]
    t.check(len(seen) == n and seen == sorted(seen), f"channel {ch}: {len(seen)} frames traced")
if "control 5:2:pause -> 1" in lines and "control 12:2:play -> 1" in lines:
    held = lines[lines.index("control 5:2:pause -> 1") + 1:lines.index("control 12:2:play -> 1")]
    # A host thread slower than the sink's wait lets one more frame through first.
    second = [l for l in held if l.startswith("channel 2: ")]
    second = second[1:] if second[:1] and "frame" in second[0] else second
    t.check(second and all(l == "channel 2: filler" for l in second), f"channel 2 paused: {second[:12]!r}")

# Sixteen at once: every channel plays to its end.
small = [t.record("small%d" % n, "--video", "h264", "--frames", 8 + n, "--size", "64x48")[0] for n in range(16)]
rc, out, err = t.qdxpb_run("play", *small)
summaries = [l for l in out.splitlines() if re.match(r"channel \d+: frames=", l)]
t.check(rc == 0 and [int(re.match(r"channel (\d+): frames=(\d+)", l).group(2)) for l in summaries] ==
        [8 + n for n in range(16)], f"sixteen channels: rc {rc} {summaries!r} {err[-200:]!r}")

t.finish()
