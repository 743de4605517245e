#!/usr/bin/env python3
"""qdxrec end to end: every codec pairing passes the independent checker, and FFmpeg decodes
the payloads cut out of the packets with frame types that agree with the index kinds.

usage: qdxrec_test.py QDXREC CHECKER WORKDIR
"""
import json
import os
import shutil
import subprocess
import sys

QDXREC, CHECKER, WORK = sys.argv[1:4]
failures = []


def run(args, expect_ok=True):
    p = subprocess.run(args, capture_output=True, text=True)
    if expect_ok and p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s %s" % (" ".join(args), p.returncode, p.stdout, p.stderr))
    return p


def check(name, cond, text=""):
    if not cond:
        failures.append("%s: %s" % (name, text))
    return cond


def record_and_check(name, args, extract=True):
    out = os.path.join(WORK, name + ".qdx")
    p = run([QDXREC, out] + args)
    ex = os.path.join(WORK, name + "_x")
    c = run([sys.executable, CHECKER, out, "--strict", "--json", ex + ".json"] + (["--extract", ex] if extract else []),
            expect_ok=False)
    check(name, c.returncode == 0, "checker: " + c.stdout)
    summary = json.load(open(ex + ".json"))
    frames = json.load(open(os.path.join(ex, "frames.json"))) if extract else []
    return p.stdout, summary, frames, ex


def ffprobe_types(path, fmt):
    """Picture types in decode order (ffprobe lists frames as they are shown)."""
    p = run(["ffprobe", "-v", "error", "-f", fmt, "-show_frames", "-show_entries",
             "frame=pict_type,coded_picture_number", "-of", "json", path])
    frames = json.loads(p.stdout).get("frames", [])
    frames.sort(key=lambda f: int(f.get("coded_picture_number", 0)))
    return [f["pict_type"] for f in frames]


def decoded_frames(path, fmt):
    p = run(["ffmpeg", "-v", "error", "-f", fmt, "-i", path, "-f", "framemd5", "-"])
    return sum(1 for line in p.stdout.splitlines() if line and not line.startswith("#"))


def check_video(name, frames, ex, fmt):
    video = [f for f in frames if f["video"]]
    es = os.path.join(ex, "video.es")
    check(name, decoded_frames(es, fmt) == len(video), "FFmpeg decodes every picture")
    types = ffprobe_types(es, fmt)
    check(name, len(types) == len(video), "ffprobe frames %d, recorded %d" % (len(types), len(video)))
    for i, (t, f) in enumerate(zip(types, video)):
        want = {"I": 0x1001, "P": 0x1002, "B": 0x1002}.get(t)
        check(name, f["kind"] == want, "frame %d: ffprobe %s, index kind %r" % (i, t, f["kind"]))


def check_audio(name, frames, ex, codec):
    audio = [f for f in frames if not f["video"]]
    raw = os.path.join(ex, "audio.raw")
    size = os.path.getsize(raw)
    if codec == "g726":
        # FFmpeg's own decoder reads the packing the system's decoder expects.
        p = subprocess.run(["ffmpeg", "-v", "error", "-f", "g726le", "-code_size", "3", "-sample_rate", "8000",
                            "-i", raw, "-f", "s16le", "-"], capture_output=True)
        out = p.stdout
        check(name, p.returncode == 0 and len(out) // 2 == size * 8 // 3, "G.726 decodes to %d samples" % (len(out) // 2))
        check(name, all(f["size"] == 120 for f in audio), "40 ms G.726 frames of 120 bytes")
    elif codec == "mulaw":
        out = subprocess.run(["ffmpeg", "-v", "error", "-f", "mulaw", "-ar", "8000", "-ac", "1", "-i", raw, "-f", "s16le", "-"],
                             capture_output=True).stdout
        check(name, len(out) // 2 == size, "mu-law decodes byte for sample")
    elif codec == "adpcm":
        check(name, all(f["size"] == 64 + 256 for f in audio), "ADPCM frames: 64-byte prefix and 256 code bytes")
    elif codec == "pcm8":
        check(name, all(f["size"] == 320 for f in audio), "8-bit PCM frames of 320 bytes")
    kinds = {"adpcm": 0x8000, "mulaw": 0x8001, "pcm8": 0x8002, "g726": 0x8004}
    check(name, all(f["kind"] == kinds[codec] for f in audio), "audio index kinds")


def check_jpeg_levels(name, jpeg, size):
    """JFIF samples are full range: the pattern's white bar decodes as white (255, not 235) and
    the black behind the frame counter as black (0, not 16), as FFmpeg reads them."""
    w, h = map(int, size.split("x"))
    p = subprocess.run(["ffmpeg", "-v", "error", "-f", "jpeg_pipe", "-i", jpeg, "-pix_fmt", "rgb24", "-f", "rawvideo", "-"],
                       capture_output=True)
    rgb = p.stdout
    if not check(name, len(rgb) == w * h * 3, "JPEG decodes to %d bytes" % len(rgb)):
        return
    s = h // 12
    white = rgb[0:3]
    at = ((h - 3 * s + 2) * w + s // 2 + 2) * 3
    black = rgb[at:at + 3]
    check(name, min(white) >= 250 and max(black) <= 5, "white %r and black %r" % (tuple(white), tuple(black)))


def main():
    shutil.rmtree(WORK, ignore_errors=True)
    os.makedirs(WORK)
    # Every video codec with every audio codec and without audio.
    for vi, video in enumerate(["jpeg", "mpeg4", "mpeg4-1", "h264", "none"]):
        for ai, audio in enumerate(["adpcm", "mulaw", "pcm8", "g726", "none"]):
            if video == audio == "none":
                continue
            name = "%s_%s" % (video, audio)
            size = "704x576" if (vi + ai) % 2 else "352x288"
            try:
                _, summary, frames, ex = record_and_check(
                    name, ["--video", video, "--audio", audio, "--frames", "12", "--gop", "5", "--size", size,
                           "--title", "Gate", "--start", "2026-12-27 10:00:00"])
            except RuntimeError as e:
                failures.append(str(e))
                continue
            check(name, summary["video"] == (0 if video == "none" else 12), "video frames %d" % summary["video"])
            check(name, summary["files"][0]["title"] == "CH1.Title=Gate\n", "title")
            check(name, summary["files"][0]["model"] == ("PSR" if video == "mpeg4" else "GEN"), "model text")
            if video in ("mpeg4", "mpeg4-1"):
                check_video(name, frames, ex, "m4v")
                codec = {"mpeg4": 4, "mpeg4-1": 1}[video]
                check(name, all(f["codec"] == codec for f in frames if f["video"]), "MPEG-4 codec byte %d" % codec)
                head = 32 if codec == 4 else 0
                check(name, all(f["head"] == head for f in frames if f["video"]), "device head of %d bytes" % head)
            elif video == "h264":
                check_video(name, frames, ex, "h264")
            elif video == "jpeg":
                for i in range(12):
                    p = subprocess.run(["ffmpeg", "-v", "error", "-f", "jpeg_pipe", "-i", os.path.join(ex, "v_%05d.bin" % i),
                                        "-f", "null", "-"], capture_output=True)
                    check(name, p.returncode == 0, "JPEG payload %d decodes" % i)
                check_jpeg_levels(name, os.path.join(ex, "v_00000.bin"), size)
            if audio != "none":
                check_audio(name, frames, ex, audio)

    # Several media files: the checker compares the group file with every index file.
    _, summary, frames, _ = record_and_check("split", ["--video", "h264", "--audio", "adpcm", "--frames", "40",
                                                       "--gop", "8", "--split-frames", "12"])
    check("split", len(summary["files"]) >= 3, "media files %d" % len(summary["files"]))
    check("split", all(f["first_kind"] == 0x1001 for f in summary["files"]), "every media file starts with a key frame")
    check("split", summary["group"]["records"] == summary["frames"] and summary["group"]["segments"] == len(summary["files"]),
          "group head counts")
    _, summary, _, _ = record_and_check("split_audio", ["--video", "none", "--audio", "g726", "--frames", "25",
                                                        "--split-frames", "10"], extract=False)
    check("split_audio", len(summary["files"]) == 3, "audio-only split into %d files" % len(summary["files"]))

    # Sound stamped ahead of or behind its pictures: only the audio stamps move, by the offset,
    # and the frames keep their order.
    base = None
    for name, offset in [("offset_0", None), ("offset_ahead", ["--audio-offset", "400"]),
                         ("offset_behind", ["--audio-offset=-400"]), ("offset_behind2", ["--audio-offset", "-999"])]:
        _, summary, frames, _ = record_and_check(name, ["--video", "jpeg", "--audio", "mulaw", "--frames", "10",
                                                        "--fps", "10", "--size", "64x48"] + (offset or []))
        if base is None:
            base = frames
            continue
        shift = int(offset[-1].split("=")[-1])
        check(name, [f["video"] for f in frames] == [f["video"] for f in base], "frame order")
        check(name, all(f["stamp"] == b["stamp"] + (0 if f["video"] else shift) for f, b in zip(frames, base)),
              "stamps %r" % [(f["video"], f["stamp"]) for f in frames[:6]])

    h264 = os.path.join(WORK, "in.h264")
    run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-frames:v", "20", "-c:v", "libx264",
         "-bf", "2", "-g", "10", "-x264-params", "repeat-headers=1", "-f", "h264", h264, "-y"])
    _, summary, frames, ex = record_and_check("from_h264", ["--video", "h264", "--from-es", h264, "--audio", "pcm8"])
    check("from_h264", summary["video"] == 20, "20 access units")
    check("from_h264", open(os.path.join(ex, "video.es"), "rb").read() == open(h264, "rb").read(), "payloads rebuild the stream")
    check_video("from_h264", frames, ex, "h264")
    m4v = os.path.join(WORK, "in.m4v")
    run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-frames:v", "15", "-c:v", "mpeg4",
         "-bf", "0", "-g", "6", "-f", "m4v", m4v, "-y"])
    _, summary, frames, ex = record_and_check("from_m4v", ["--video", "mpeg4-1", "--from-es", m4v])
    check("from_m4v", summary["video"] == 15, "15 VOPs")
    check_video("from_m4v", frames, ex, "m4v")
    jdir = os.path.join(WORK, "jpegs")
    os.makedirs(jdir)
    run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=5", "-frames:v", "5",
         os.path.join(jdir, "p%03d.jpg")])
    _, summary, frames, ex = record_and_check("from_jpeg", ["--video", "jpeg", "--from-jpeg-dir", jdir])
    check("from_jpeg", summary["video"] == 5, "five pictures")
    check("from_jpeg", open(os.path.join(ex, "v_00000.bin"), "rb").read() == open(os.path.join(jdir, "p001.jpg"), "rb").read(),
          "the file's bytes are the payload")

    # Bad options and inputs: a clear message and a non-zero status.
    bad = [
        [os.path.join(WORK, "b.qdx"), "--video", "vp9"],
        ["--video", "jpeg"],
        [os.path.join(WORK, "noext"), "--video", "jpeg"],
        [os.path.join(WORK, "b.qdx"), "--video", "h264", "--from-es", os.path.join(WORK, "missing.h264")],
        [os.path.join(WORK, "b.qdx"), "--video", "mpeg4", "--product-code", "2"],
        [os.path.join(WORK, "b.qdx"), "--video", "jpeg", "--size", "7x7"],
        [os.path.join(WORK, "b.qdx"), "--video", "jpeg", "--start", "yesterday"],
        [os.path.join(WORK, "b.qdx"), "--video", "none", "--audio", "none"],
        [os.path.join(WORK, "b.qdx"), "--video", "jpeg", "--from-jpeg-dir", WORK + "/split_x"],
        [os.path.join(WORK, "b.qdx"), "--video", "h264", "--from-es", os.path.join(jdir, "p001.jpg")],
        [os.path.join(WORK, "b.qdx"), "--video", "jpeg", "--audio", "pcm8", "--audio-offset", "-1000"],
        [os.path.join(WORK, "b.qdx"), "--video", "jpeg", "--audio", "pcm8", "--audio-offset", "soon"],
    ]
    for args in bad:
        p = run([QDXREC] + args, expect_ok=False)
        check("bad " + " ".join(args[1:]), p.returncode != 0 and p.stderr.strip() != "", "status %d, stderr %r" % (p.returncode, p.stderr))

    # The checker itself must see damage: a checksum, an index offset, a group record.
    def damaged(src, ext, offset, name):
        base = os.path.join(WORK, "damaged_" + name)
        for e in (".qdx", ".idx", ".grp"):
            shutil.copy(os.path.join(WORK, src + e), base + e)
        data = bytearray(open(base + ext, "rb").read())
        data[offset] ^= 0x01
        open(base + ext, "wb").write(bytes(data))
        c = run([sys.executable, CHECKER, base + ".qdx", "--strict"], expect_ok=False)
        check("checker sees " + name, c.returncode != 0, c.stdout)
    damaged("jpeg_none", ".qdx", 88 + 2 + 30, "checksum")
    damaged("jpeg_none", ".idx", 36 + 8, "index offset")
    damaged("jpeg_none", ".grp", 49 + 36 + 4, "group frame number")
    damaged("jpeg_none", ".qdx", 40, "head in strict mode")

    for f in failures:
        print("FAIL " + f)
    print("%d failure(s)" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
