#!/usr/bin/env python3
"""qdxdevsim streams: each kind's layout decoded by the test's own parsers, the payloads compared
with the recording's frames within the requested range, the device forms checked against FFmpeg,
and the fault knobs seen on the wire.

usage: qdxdevsim_stream_test.py QDXDEVSIM QDXREC CHECKER WORKDIR
"""
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

SIM, QDXREC, CHECKER, WORK = sys.argv[1:5]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qdxdevsim_client as dc  # noqa: E402

checker = dc.load_checker(CHECKER)
REC = {}      # name -> path
FRAMES = {}   # name -> frames
START = (2009, 5, 5, 6, 27, 6)
END = (2009, 5, 5, 6, 27, 8)
SID = "qdxsim01"
THRESHOLD = {"dw1": 1024, "hask": 1024, "fjel": 1024, "gorm": 256, "dw": 256}


def setUpModule():
    if os.path.isdir(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    # 9.7 pictures a second put no picture and no sound frame on a whole second after the first,
    # so the end time falls between frames and the two end modes differ.
    common = ["--frames", "48", "--fps", "9.7", "--gop", "10", "--size", "176x144", "--start", "2009-05-05 06:27:05"]
    makes = {
        "mpeg4": ["--video", "mpeg4-1", "--audio", "adpcm"] + common,
        "h264": ["--video", "h264", "--audio", "pcm8"] + common,
        "jpeg": ["--video", "jpeg", "--audio", "mulaw"] + common,
        "g726": ["--video", "mpeg4-1", "--audio", "g726"] + common,
        # A family-1 recorder's pictures lie behind its own program-stream head; no device time.
        "family1": ["--video", "mpeg4", "--audio", "none", "--frames", "20", "--size", "176x144"],
    }
    for name, args in makes.items():
        path = os.path.join(WORK, name + ".qdx")
        subprocess.run([QDXREC, path] + args, check=True, capture_output=True)
        REC[name] = path
        FRAMES[name] = dc.recording_frames(checker, path)


def tarn_download(sim, start=START, end=END, wait=True):
    """The login, title and download exchanges of a Tarn-family module; returns the download
    reply's head, its status text and the stream bytes."""
    dc.exchange(sim.port, dc.get_request("/Login.cgi", "127.0.0.1", "Og=="))
    dc.exchange(sim.port, dc.post_request("/cgi-bin/user/Config.cgi", "127.0.0.1", sim.port, "Og==",
                                          "action=get&category=DVR.Camera.CH1.Title"))
    data = dc.exchange(sim.port, dc.post_request("/cgi-bin/supervisor/NetworkBk.cgi", "127.0.0.1", sim.port, "Og==",
                                                 dc.tarn_download_body(start, end)))
    code, fields, head, rest = dc.split_reply(data)
    assert code == 200, code
    n = int(fields["CONTENT-LENGTH"])
    return head, rest[:n], rest[n:]


def hask_download(sim, start=START):
    dc.exchange(sim.port, dc.get_request("/Login.cgi", "127.0.0.1", "Og=="))
    dc.exchange(sim.port, dc.get_request("/Getdeviceinfo.cgi?Cookie=%s&RES=1&QUA=2" % SID, "127.0.0.1", "Og=="))
    gv = dc.connect(sim.port)
    gv.sendall(dc.getvideo_request(SID))
    assert gv.recv(1400), "nothing on the /Getvideo.cgi connection"
    data = dc.exchange(sim.port, dc.get_request(dc.hask_networkbk_target(SID, start), "127.0.0.1", "Og=="))
    gv.sendall(dc.closeplay_request("127.0.0.1", SID))
    gv.close()
    return data


def read_stream_bytes(s, n):
    """The download reply and the first n stream bytes behind its status text."""
    got = b""
    s.settimeout(10)
    while b"\r\n\r\n" not in got or len(dc.split_reply(got)[3]) < 5 + n:
        d = s.recv(65536)
        if not d:
            break
        got += d
    return got


def decode(kind, stream, lead="none", swap=True):
    """(packets, trailer) of a kind's stream, by the test's own parsers."""
    if kind == "dw1":
        return dc.parse_brid(dc.unswap(stream) if swap else stream)
    if kind == "hask":
        return dc.parse_brid(dc.parse_hask_blocks(stream)[1])
    if kind == "fjel":
        return dc.parse_fjel(stream)
    if kind == "gorm":
        return dc.parse_gorm(stream)
    return dc.parse_dw(stream, lead)


class StreamTest(unittest.TestCase):

    def run_kind(self, kind, rec, args=(), mode="cross", audio=None, start=START, end=END, clock=None):
        frames = FRAMES[rec]
        with dc.Sim(SIM, WORK, "%s_%s" % (kind, rec), ["--kind", kind, "--recording", REC[rec]] + list(args)) as sim:
            if kind == "hask":
                stream = hask_download(sim, start)
                end_ms = None
            else:
                _, status, stream = tarn_download(sim, start, end)
                self.assertEqual(status, b"0\nOK\n")
                end_ms = dc.utc_ms(end)
            event = sim.wait_line(lambda l: l.get("event") == "stream")
        times = dc.device_times(frames, clock)
        if audio is None:
            audio = kind != "dw"
        want = dc.select_frames(times, frames, dc.utc_ms(start), end_ms, mode, audio)
        return frames, times, want, stream, event

    def check_payloads(self, kind, frames, times, want, packets):
        self.assertEqual(len(packets), len(want), "frames on the wire")
        for p, i in zip(packets, want):
            f = frames[i]
            self.assertEqual(p["video"], f["video"], "frame %d" % i)
            form = dc.device_form(f)
            if kind in ("dw1", "hask"):
                if f["video"]:
                    self.assertEqual(p["frame"], form, "picture of frame %d" % i)
                else:
                    # The sound frame is the packet: its first 32 bytes carry the packet fields,
                    # the rest is the recorded frame.
                    self.assertEqual(p["frame"][32:], f["bytes"][32:], "sound of frame %d" % i)
                    self.assertEqual(len(p["frame"]), len(f["bytes"]))
                self.assertEqual(p["date"], dc.utc_fields(times[i]), "date of frame %d" % i)
                t90 = f["stamp"] * 90
                self.assertEqual(p["dts"] if p["flags"] == 3 else p["pts"], t90, "time of frame %d" % i)
                if p["flags"] == 3:
                    self.assertEqual(p["pts"], t90 + 3600)
            else:
                picture = p.get("picture", p["frame"])
                self.assertEqual(picture if f["video"] else p["frame"], form, "frame %d" % i)
                self.assertEqual(p["ms"], times[i], "time of frame %d" % i)

    def test_each_kind_serves_the_frames_of_the_range_in_its_layout(self):
        cases = [
            ("dw1", "mpeg4", [], "cross"),
            ("dw1", "mpeg4", ["--end-mode", "range"], "range"),
            ("dw1", "mpeg4", ["--pes-dts", "--brid-head", "104"], "cross"),
            ("dw1", "family1", [], "cross"),
            ("hask", "mpeg4", [], "cross"),
            ("fjel", "mpeg4", [], "cross"),
            ("gorm", "h264", [], "cross"),
            ("gorm", "h264", ["--end-mode", "range"], "range"),
            ("dw", "h264", [], "cross"),
            ("dw", "mpeg4", [], "cross"),
            ("dw", "jpeg", ["--audio", "send"], "cross"),
        ]
        for kind, rec, args, mode in cases:
            with self.subTest(kind=kind, rec=rec, args=args):
                audio = True if "send" in args else None
                # The family-1 recording has no device time: the default clock puts it on 2009-05-05 06:27:05.
                start = (2009, 5, 5, 6, 27, 5) if rec == "family1" else START
                frames, times, want, stream, event = self.run_kind(kind, rec, args, mode, audio, start=start)
                self.assertTrue(want, "the range holds frames")
                packets, trailer = decode(kind, stream)
                self.check_payloads(kind, frames, times, want, packets)
                if kind in ("dw1", "hask") and "--brid-head" in args:
                    self.assertTrue(all(p["head"] == 104 for p in packets if p["video"]))
                if mode == "cross" and kind != "hask" and times[-1] >= dc.utc_ms(END):
                    self.assertGreaterEqual(times[want[-1]], dc.utc_ms(END), "the last frame crosses the end time")
                if mode == "range":
                    self.assertLessEqual(times[want[-1]], dc.utc_ms(END))
                # The trailer is the kind's parse threshold (plus a pad byte to keep the pairs whole).
                self.assertIn(len(trailer), (THRESHOLD[kind], THRESHOLD[kind] + 1))
                self.assertEqual(event["frames"], len(want))
                self.assertEqual(event["first_frame"], want[0] + 1)
                self.assertEqual(event["last_frame"], want[-1] + 1)

    def test_end_modes_differ_by_the_frame_that_crosses_the_end_time(self):
        frames = FRAMES["mpeg4"]
        times = dc.device_times(frames)
        cross = dc.select_frames(times, frames, dc.utc_ms(START), dc.utc_ms(END), "cross", True)
        rng = dc.select_frames(times, frames, dc.utc_ms(START), dc.utc_ms(END), "range", True)
        self.assertEqual(cross[:-1], rng)
        _, _, _, stream, _ = self.run_kind("dw1", "mpeg4", ["--end-mode", "range"], "range")
        self.assertEqual(len(decode("dw1", stream)[0]), len(rng))

    def test_device_forms_decode_to_the_recorded_pictures(self):
        # FFmpeg decodes the pictures as the device sends them to the same frames as the
        # recording's own: leaving out the sequence headers, the user data and the start-code
        # lengths changed nothing a decoder sees.
        for rec, fmt in (("mpeg4", "m4v"), ("h264", "h264")):
            with self.subTest(rec=rec):
                video = [f for f in FRAMES[rec] if f["video"]]
                orig = os.path.join(WORK, rec + "_orig." + fmt)
                dev = os.path.join(WORK, rec + "_device." + fmt)
                with open(orig, "wb") as fo:
                    fo.write(b"".join(f["bytes"] for f in video))
                with open(dev, "wb") as fo:
                    fo.write(b"".join(dc.device_form(f) for f in video))
                sums = []
                for path in (orig, dev):
                    p = subprocess.run(["ffmpeg", "-v", "error", "-f", fmt, "-i", path, "-f", "framemd5", "-"],
                                       capture_output=True, text=True, check=True)
                    sums.append([l.split(",")[-1].strip() for l in p.stdout.splitlines() if l and not l.startswith("#")])
                self.assertEqual(len(sums[0]), len(video))
                self.assertEqual(sums[0], sums[1])
                if rec == "mpeg4":
                    keys = [dc.device_form(f) for f in video if f["bytes"][:4] == b"\0\0\1\xb0"]
                    self.assertTrue(keys and all(k[:4] == b"\0\0\1\0" and b"\0\0\1\xb2" not in k for k in keys))

    def test_hask_blocks_hold_the_stream_pair_by_pair(self):
        for block in (1000, 4096):
            with self.subTest(block=block):
                _, _, want, stream, _ = self.run_kind("hask", "mpeg4", ["--hask-block", str(block)])
                lens, restored = dc.parse_hask_blocks(stream)
                self.assertTrue(all(n == block for n in lens[:-1]))
                self.assertLessEqual(lens[-1], block)
                self.assertEqual(len(dc.parse_brid(restored)[0]), len(want))

    def test_dw1_without_the_byte_exchange(self):
        _, _, want, stream, _ = self.run_kind("dw1", "mpeg4", ["--no-swap"])
        self.assertEqual(len(decode("dw1", stream, swap=False)[0]), len(want))

    def test_dw_lead_ins(self):
        for lead in ("nal", "userdata"):
            with self.subTest(lead=lead):
                frames, times, want, stream, _ = self.run_kind("dw", "h264", ["--dw-lead", lead])
                packets, _ = dc.parse_dw(stream, lead)
                self.check_payloads("dw", frames, times, want, packets)

    def test_dw_records(self):
        frames, times, want, stream, _ = self.run_kind("dw", "jpeg", ["--audio", "send"], audio=True)
        packets, _ = dc.parse_dw(stream)
        for p, i in zip(packets, want):
            f = frames[i]
            if f["video"]:
                self.assertEqual(p["records"][0x0F00][1:5], f["width"].to_bytes(2, "big") + f["height"].to_bytes(2, "big"))
                self.assertIn(0x0F01, p["records"])
            else:
                self.assertIn(0x0F0C, p["records"], "mu-law sound is marked codec 6")
        _, _, _, stream, _ = self.run_kind("dw", "h264")
        packets, _ = dc.parse_dw(stream)
        self.assertTrue(all(0x0F07 in p["records"] and p["word"] == 2 for p in packets))

    def test_hask_end_time_and_a_start_past_the_recording(self):
        frames = FRAMES["mpeg4"]
        times = dc.device_times(frames)
        with dc.Sim(SIM, WORK, "hask_end", ["--kind", "hask", "--recording", REC["mpeg4"], "--end-time", "2009-05-05 06:27:08"]) as sim:
            packets, _ = decode("hask", hask_download(sim))
        self.assertEqual(len(packets), len(dc.select_frames(times, frames, dc.utc_ms(START), dc.utc_ms(END), "cross", True)))
        with dc.Sim(SIM, WORK, "dw1_late", ["--kind", "dw1", "--recording", REC["mpeg4"]]) as sim:
            _, _, stream = tarn_download(sim, (2009, 5, 5, 7, 0, 0), (2009, 5, 5, 7, 1, 0))
        packets, trailer = decode("dw1", stream)
        self.assertEqual((packets, len(trailer)), ([], 1024))

    def test_trailer_sizes(self):
        for kind, rec, size, want in (("dw1", "mpeg4", "2000", (2000, 2001)), ("dw", "h264", "0", (0,))):
            with self.subTest(kind=kind, size=size):
                _, _, frames, stream, _ = self.run_kind(kind, rec, ["--trailer", size])
                packets, trailer = decode(kind, stream)
                self.assertEqual(len(packets), len(frames))
                self.assertIn(len(trailer), want)

    def test_clock_start_moves_the_recording(self):
        frames = FRAMES["mpeg4"]
        clock = dc.utc_ms((2024, 2, 29, 23, 59, 58)) // 1000
        start, end = (2024, 2, 29, 23, 59, 59), (2024, 3, 1, 0, 0, 1)
        f, times, want, stream, _ = self.run_kind("fjel", "mpeg4", ["--clock-start", "2024-02-29 23:59:58"], start=start,
                                                  end=end, clock=clock)
        self.check_payloads("fjel", f, times, want, decode("fjel", stream)[0])

    def test_fault_knobs_on_the_stream_bytes(self):
        def stream_with(kind, args):
            rec = "mpeg4"
            with dc.Sim(SIM, WORK, kind + "_fault", ["--kind", kind, "--recording", REC[rec]] + args) as sim:
                t0 = time.monotonic()
                data = hask_download(sim) if kind == "hask" else tarn_download(sim)[2]
                return data, time.monotonic() - t0, sim.wait_line(lambda l: l.get("event") == "stream")

        for kind in ("dw1", "hask"):
            base, _, _ = stream_with(kind, [])
            n = 1001  # odd, inside a packet
            with self.subTest(kind=kind, knob="chunk"):
                self.assertEqual(stream_with(kind, ["--chunk", "1"])[0], base)
                self.assertEqual(stream_with(kind, ["--chunk", "333"])[0], base)
            with self.subTest(kind=kind, knob="close"):
                data, _, ev = stream_with(kind, ["--close-after", str(n)])
                self.assertEqual((data, ev["end"], ev["bytes"]), (base[:n], "closed", n))
            with self.subTest(kind=kind, knob="garbage"):
                data, _, ev = stream_with(kind, ["--garbage-after", str(n), "--garbage-len", "600"])
                self.assertEqual(data[:n], base[:n])
                self.assertEqual(data[n + 600:], base[n:])
                self.assertFalse(set(data[n:n + 600]) & {0x00, 0x01, 0xFF})
                self.assertEqual(ev["garbage"], 600)
            with self.subTest(kind=kind, knob="pause"):
                data, secs, _ = stream_with(kind, ["--pause-at", "1001,5000", "--pause-ms", "700"])
                self.assertEqual(data, base)
                self.assertGreaterEqual(secs, 1.4)
            with self.subTest(kind=kind, knob="delay"):
                data, secs, _ = stream_with(kind, ["--delay-ms", "20"])
                self.assertEqual(data, base)
                # One send a packet (dw1) or a block (hask), 20 ms apart at least.
                units = len(decode(kind, base)[0]) if kind == "dw1" else len(dc.parse_hask_blocks(base)[0])
                self.assertGreaterEqual(secs, 0.02 * (units - 1))

    def open_and_silent(self, name, kind, rec, args):
        """A download whose stream ends without an end of stream: the bytes the device sent, and
        its stream log line, after checking that nothing more comes and the connection stays."""
        with dc.Sim(SIM, WORK, name, ["--kind", kind, "--recording", REC[rec]] + args) as sim:
            s = dc.connect(sim.port)
            s.sendall(dc.post_request("/cgi-bin/supervisor/NetworkBk.cgi", "127.0.0.1", sim.port, "Og==",
                                      dc.tarn_download_body(START, END)))
            ev = sim.wait_line(lambda l: l.get("event") == "stream")
            got = read_stream_bytes(s, ev["bytes"])
            s.settimeout(0.5)
            with self.assertRaises(socket.timeout):
                s.recv(1)  # no more bytes, and no end of stream either
            s.close()
        return got, ev

    def test_stall_keeps_the_connection_open_and_silent(self):
        got, ev = self.open_and_silent("stall", "dw1", "mpeg4", ["--stall-after", "777"])
        rest = dc.split_reply(got)[3]
        self.assertEqual(len(rest) - 5, 777)
        self.assertEqual(ev["end"], "stalled")

    def test_idle_at_the_end(self):
        _, ev = self.open_and_silent("idle", "gorm", "h264", ["--at-end", "idle"])
        self.assertEqual(ev["end"], "idle")

    def test_status_text_apart_from_or_with_the_stream(self):
        def first_read(pause):
            with dc.Sim(SIM, WORK, "pause", ["--kind", "dw1", "--recording", REC["mpeg4"], "--stream-pause-ms", pause]) as sim:
                s = dc.connect(sim.port)
                s.sendall(dc.post_request("/cgi-bin/supervisor/NetworkBk.cgi", "127.0.0.1", sim.port, "Og==",
                                          dc.tarn_download_body(START, END)))
                s.settimeout(10)
                got = s.recv(1400)
                while b"0\nOK\n" not in got:
                    got += s.recv(1400)
                s.close()
                return got
        # With a pause the head and the status text come alone; without one the stream's first
        # bytes come with them in the same send.
        self.assertTrue(first_read("3000").endswith(b"\r\n\r\n0\nOK\n"))
        got = first_read("0")
        self.assertGreater(len(got), got.index(b"0\nOK\n") + 5)

    def test_kinds_refuse_what_they_cannot_carry(self):
        cases = [
            ("dw1", "jpeg", [], "MPEG-4 only"),
            ("hask", "h264", [], "MPEG-4 only"),
            ("fjel", "h264", [], "MPEG-4 only"),
            ("gorm", "mpeg4", [], "H.264 only"),
            ("fjel", "g726", [], "audio codec 9"),
            ("dw1", "h264", ["--audio", "drop"], "MPEG-4 only"),
            ("dw", "jpeg", ["--audio", "send", "--product-name", "XR-R16A"], None),  # mu-law: codec 6 fits
            ("fjel", "g726", ["--product-name", "FJ-F04A"], None),  # the Fjel word gives G.726
            ("dw1", "mpeg4", ["--product-id", "HK-0402"], "select the reader of kind hask"),
            ("gorm", "h264", ["--product-name", "QX-R08A"], "select the reader of kind dw1"),
        ]
        for kind, rec, args, text in cases:
            with self.subTest(kind=kind, rec=rec, args=args):
                if text is None:
                    with dc.Sim(SIM, WORK, "accept", ["--kind", kind, "--recording", REC[rec]] + args) as sim:
                        self.assertTrue(sim.port > 0)
                    continue
                rc, out, err = dc.run_refused(SIM, ["--kind", kind, "--recording", REC[rec]] + args)
                self.assertEqual(rc, 2, err)
                self.assertIn(text, err)
                self.assertNotIn("LISTENING", out)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
