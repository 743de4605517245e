#!/usr/bin/env python3
"""qdxpb info REC: the codecs, the picture size, the sound and the format the audio pin delivers,
the duration and the index's counts, checked against the recording maker's report and the index
read here; and what is wrong when the media file is shorter than its index or the index is
unreadable."""
import re
import sys

from tool_test import SOUND_KINDS, ToolTest, index_records

t = ToolTest(*sys.argv[1:5])

cases = [
    # qdxrec arguments, video line, sound line
    (["--video", "h264", "--audio", "adpcm", "--size", "176x144", "--frames", "50", "--gop", "10"],
     "video: H.264 (codec 8), 176x144", "sound: IMA ADPCM (codec 3), delivered as 16-bit mono PCM, 8000 Hz"),
    (["--video", "jpeg", "--audio", "g726", "--size", "64x48", "--frames", "20"],
     "video: JPEG (codec 2), 64x48", "sound: G.726 24 kbit/s (codec 9), delivered as 16-bit mono PCM, 8000 Hz"),
    (["--video", "mpeg4", "--audio", "mulaw", "--size", "64x48", "--frames", "20"],
     "video: MPEG-4 (codec 4), 64x48", "sound: G.711 mu-law (codec 6), delivered as 8-bit mono PCM, 8000 Hz"),
    (["--video", "mpeg4-1", "--audio", "pcm8", "--size", "64x48", "--frames", "20"],
     "video: MPEG-4 (codec 1), 64x48", "sound: 8-bit PCM (codec 7), delivered as 8-bit mono PCM, 8000 Hz"),
    (["--video", "h264", "--size", "64x48", "--frames", "20"], "video: H.264 (codec 8), 64x48", "sound: none"),
]
for n, (args, video, sound) in enumerate(cases):
    rec, made = t.record("rec%d" % n, *args)
    rc, out, err = t.qdxpb_run("info", rec)
    name = " ".join(args)
    lines = out.splitlines()
    t.check(rc == 0, f"{name}: rc {rc} {err!r}")
    t.check(video in lines and sound in lines, f"{name}: {lines[:4]!r}")
    records = index_records(rec[:-4] + ".idx")
    pictures = sum(1 for _, _, kind in records if kind not in SOUND_KINDS)
    keys = sum(1 for _, _, kind in records if kind == 0x1001)
    want = f"frames: {len(records)} in the index: {pictures} video ({keys} key frames), {len(records) - pictures} sound"
    t.check(want in lines, f"{name}: no {want!r} in {lines!r}")
    # qdxrec's duration counts the last picture's interval; the stamps run to its start.
    m = re.search(r"duration (\d+)\.(\d+) s", made)
    d = re.search(r"^duration: ([\d.]+) s", out, re.M)
    if t.check(m and d, f"{name}: duration {out!r}"):
        t.check(abs(float(d.group(1)) * 1000 - (int(m.group(1)) * 1000 + int(m.group(2)) - 40)) <= 1,
                f"{name}: {d.group(0)} for {m.group(0)}")
    t.check(any(l.startswith("index: consistent records=%d " % len(records)) for l in lines), f"{name}: index line")

rec, _ = t.record("whole", "--video", "h264", "--audio", "mulaw", "--frames", "30", "--size", "64x48")
records = index_records(rec[:-4] + ".idx")
media = open(rec, "rb").read()

# The media file ends inside the packet of record 21.
short = t.path("short.qdx")
open(short, "wb").write(media[:records[20][1] + 10])
open(t.path("short.idx"), "wb").write(open(rec[:-4] + ".idx", "rb").read())
rc, out, err = t.qdxpb_run("info", short)
t.check(rc == 0 and "index: the media file is shorter than its index: it ends before the packet of record 21 of %d"
        % len(records) in out and "consistent" not in out and "qdxpb repair" in out, f"short media: {out!r}")

# An index of garbage: said so, and no times or counts read from it.
garbage = t.path("garbage.qdx")
open(garbage, "wb").write(media)
open(t.path("garbage.idx"), "wb").write(bytes((n * 151 + 7) % 256 for n in range(36 * 30)))
rc, out, err = t.qdxpb_run("info", garbage)
t.check(rc == 0 and "index: unreadable: record 1 carries frame number" in out and "first-time=" not in out and
        "frames: " not in out, f"garbage index: {out!r}")
t.check("video: H.264 (codec 8), 64x48" in out, f"codecs from the packets without an index: {out!r}")

# No index at all.
lone = t.path("lone.qdx")
open(lone, "wb").write(media)
rc, out, err = t.qdxpb_run("info", lone)
t.check(rc == 0 and "index: none (%s is missing)" % t.path("lone.idx") in out, f"no index: {out!r}")

# Not a recording.
other = t.path("other.qdx")
open(other, "wb").write(b"not a recording")
rc, out, err = t.qdxpb_run("info", other)
t.check(rc == 1 and "no readable head" in err and out == "", f"not a recording: rc {rc} {err!r}")

t.finish()
