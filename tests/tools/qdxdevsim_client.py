"""The module's side of a conversation with qdxdevsim, for the simulator's tests.

Everything here is written from the devices' wire forms and stream layouts, and shares no code
with the simulator: the requests the module sends byte for byte, parsers of each kind's stream,
the device form a recorded frame takes on the wire, and the device clock the frames are put on.
The recordings are read with the independent recorded-file checker (tests/record/qdx_check.py).
"""
import base64
import json
import os
import select
import socket
import struct
import subprocess
import sys
import time

UA = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1; .NET CLR 1.1.4322)"
DEFAULT_CLOCK = 1241504825  # 2009-05-05 06:27:05 UTC, the simulator's clock without a recorded time
SECONDS_1900_TO_1970 = 2208988800


# --- The simulator process -------------------------------------------------------------------

class Sim:
    """qdxdevsim on a free port; its log in WORK/<name>.log."""

    def __init__(self, binary, work, name, args, max_seconds=60, stdin_text=None):
        self.log = os.path.join(work, name + ".log")
        if os.path.exists(self.log):
            os.unlink(self.log)
        cmd = [binary, "--port", "0", "--log", self.log, "--max-seconds", str(max_seconds)] + args
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if stdin_text is not None:
            self.proc.stdin.write(stdin_text.encode())
        self.proc.stdin.close()
        self.proc.stdin = None
        self.first_line = read_line(self.proc.stdout, 20)
        if not self.first_line.startswith("LISTENING 127.0.0.1 "):
            err = self.proc.stderr.read().decode(errors="replace") if self.proc.poll() is not None else ""
            self.proc.kill()
            raise RuntimeError("no LISTENING line: %r %s" % (self.first_line, err))
        self.port = int(self.first_line.split()[2])
        self.stdout_rest = b""
        self.stderr = b""

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        try:
            out, err = self.proc.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
        self.stdout_rest, self.stderr = out, err
        return self.proc.returncode

    def lines(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as fi:
            return [json.loads(l) for l in fi if l.strip()]

    def requests(self):
        return [l for l in self.lines() if "request" in l]

    def wait_line(self, pred, timeout=10):
        """The first log line that satisfies pred; lines are written as requests are answered."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for l in self.lines():
                if pred(l):
                    return l
            time.sleep(0.02)
        raise AssertionError("no such log line in %s" % self.log)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def read_line(pipe, timeout):
    end = time.monotonic() + timeout
    buf = b""
    while b"\n" not in buf and time.monotonic() < end:
        r, _, _ = select.select([pipe], [], [], max(0.0, end - time.monotonic()))
        if not r:
            break
        chunk = os.read(pipe.fileno(), 1)
        if not chunk:
            break
        buf += chunk
    return buf.decode(errors="replace").rstrip("\n")


def run_refused(binary, args, timeout=30):
    """Runs the simulator expecting it to refuse before it listens: (exit code, stdout, stderr)."""
    p = subprocess.run([binary, "--port", "0", "--max-seconds", "5"] + args, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")


# --- The module's requests, byte for byte ------------------------------------------------------

def credential(user, password):
    if not user or not password:
        return "Og=="
    return base64.b64encode(("%s:%s" % (user, password)).encode()).decode()


def get_request(target, host, cred):
    return ("GET %s HTTP/1.1\r\nAccept: */* \r\nAccept-Language: zh-tw\r\nUser-Agent: %s\r\n"
            "Host: %s\r\nConnection: Keep-Alive\r\nAuthorization: Basic %s\r\n\r\n" % (target, UA, host, cred)).encode()


def post_request(path, host, port, cred, body):
    return ("POST %s HTTP/1.1\r\nAccept: */*\r\nAccept-Language: en-us\r\nUser-Agent: %s\r\nHost: %s:%d\r\n"
            "Content-Length: %d\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: Keep-Alive\r\n"
            "Authorization: Basic %s\r\n\r\n%s" % (path, UA, host, port, len(body), cred, body)).encode()


def login_target(user, password):
    params = (["Username=" + user] if user else []) + (["Password=" + password] if password else [])
    return "/Login.cgi" + ("?" + "&".join(params) if params else "")


def getvideo_request(sid):
    return ("GET /Getvideo.cgi?Cookie=%s HTTP/1.1\r\nAccept: */* \r\nAccept-Language: zh-tw\r\n"
            "Accept-Encoding: gzip, deflate\r\nUser-Agent: %s\r\nConnection: Keep-Alive\r\n\r\n" % (sid, UA)).encode()


def closeplay_request(host, sid):
    body = "Session: %s\r\nConnection: Close\r\n" % sid
    return ("GET / HTTP/1.1 \r\nAccept: */* \r\nAccept-Language: zh-tw\r\nAccept-Encoding: gzip, deflate\r\n"
            "User-Agent: %s\r\nHost: %s\r\nConnection: Keep-Alive\r\nContent-Length: %d\r\n\r\n%s"
            % (UA, host, len(body), body)).encode()


def tarn_download_body(start, end, num=1, ch=1):
    """start, end: (Y, M, D, h, m, s)."""
    return "action=download&start_time=%04d %02d %02d %02d %02d %02d&end_time=%04d %02d %02d %02d %02d %02d&num=%d&ch=%d" % (
        tuple(start) + tuple(end) + (num, ch))


def hask_networkbk_target(sid, start, num=0, ch=0):
    cookie = "Cookie=%s&" % sid if sid else ""
    return "/NetworkBk.cgi?%sYear=%d&Month=%d&Day=%d&Hour=%d&Minute=%d&Second=%d&Num=%d&CH=%d&Size=500" % (
        (cookie,) + tuple(start) + (num, ch))


# --- Connections -------------------------------------------------------------------------------

def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=20)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def recv_until_close(s, timeout=20):
    s.settimeout(timeout)
    out = b""
    while True:
        d = s.recv(65536)
        if not d:
            return out
        out += d


def exchange(port, request, timeout=20):
    """One command exchange: the request, then everything the device sends until it closes."""
    s = connect(port)
    try:
        s.sendall(request)
        return recv_until_close(s, timeout)
    finally:
        s.close()


def split_reply(data):
    """(status code, {UPPER-CASED NAME: value}, head bytes, bytes after the head)."""
    end = data.index(b"\r\n\r\n") + 4
    head = data[:end]
    lines = head[:-4].decode("latin-1").split("\r\n")
    code = int(lines[0].split(" ")[1])
    fields = {}
    for l in lines[1:]:
        k, _, v = l.partition(":")
        fields[k.strip().upper()] = v.strip()
    return code, fields, head, data[end:]


# --- Recordings and the device clock -------------------------------------------------------------

def load_checker(path):
    sys.path.insert(0, os.path.dirname(path))
    import qdx_check  # noqa: E402
    return qdx_check


def recording_frames(checker, path):
    """Frames of a recorded-file set in recording order, read by the independent checker:
    dicts with video, codec, stamp, datetime (seconds since 1900 or None), width, height,
    frame_option and bytes (pictures without a recorder's own head)."""
    rep = checker.Report()
    medias, _, _ = checker.set_names(path)
    frames = []
    for m in medias:
        media = checker.check_media(m, rep, False)
        model = media["head"]["model"].rstrip(b"\0")
        for pk in media["packets"]:
            o, n = pk["payload"]
            b = media["data"][o:o + n]
            video = pk["codec"] in checker.VIDEO_CODECS
            if video and pk["codec"] in checker.DEVICE_HEAD_CODECS and model in checker.DEVICE_HEAD_MODELS:
                b = b[checker.device_head_len(b, m, pk["n"], rep):]
            frames.append({"video": video, "codec": pk["codec"], "stamp": pk["stamp"], "datetime": pk.get("datetime") or None,
                           "width": pk.get("width"), "height": pk.get("height"),
                           "frame_option": pk.get("frame_option") or 0, "bytes": b})
    assert not rep.errors, rep.errors
    return frames


def device_times(frames, clock_start=None):
    """Milliseconds since 1970 (as if UTC) of each frame: the first video frame's date-time (or
    clock_start, or the default) plus the stamp difference from that frame, as a signed 32-bit
    difference."""
    ref = next(f for f in frames if f["video"])
    if clock_start is not None:
        base = clock_start
    elif ref["datetime"]:
        base = ref["datetime"] - SECONDS_1900_TO_1970
    else:
        base = DEFAULT_CLOCK
    out = []
    for f in frames:
        d = (f["stamp"] - ref["stamp"]) & 0xFFFFFFFF
        if d >= 1 << 31:
            d -= 1 << 32
        out.append(base * 1000 + d)
    return out


def select_frames(times, frames, start_ms, end_ms, mode, audio):
    """Indices the device sends for a request: at or after the start; up to and including the
    first at or after the end (cross), or those at or before it (range)."""
    out = []
    for i, (t, f) in enumerate(zip(times, frames)):
        if not f["video"] and not audio:
            continue
        if t < start_ms:
            continue
        if end_ms is not None and mode == "range" and t > end_ms:
            continue
        out.append(i)
        if end_ms is not None and mode == "cross" and t >= end_ms:
            break
    return out


def utc_fields(ms):
    t = time.gmtime(ms // 1000)
    return (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec)


def utc_ms(fields):
    import calendar
    return calendar.timegm(tuple(fields) + (0, 0, 0)) * 1000


# --- The device form of a recorded frame ---------------------------------------------------------

def start_codes(b):
    out, i = [], b.find(b"\0\0\1")
    while i >= 0:
        out.append(i)
        i = b.find(b"\0\0\1", i + 3)
    return out


def mpeg4_device_form(b):
    """From the video object start code on, without user data (00 00 01 B2 units)."""
    at = start_codes(b)
    if at and at[0] == 0 and b[3] in (0xB0, 0xB5):
        vo = [a for a in at if b[a + 3] <= 0x1F]
        if vo:
            b = b[vo[0]:]
            at = start_codes(b)
    out, last = b"", 0
    for k, a in enumerate(at):
        if b[a + 3] == 0xB2:
            out += b[last:a]
            last = at[k + 1] if k + 1 < len(at) else len(b)
    return out + b[last:]


def h264_units(b):
    """NAL units of an Annex B access unit, without their start codes."""
    at = start_codes(b)
    units = []
    for k, a in enumerate(at):
        end = at[k + 1] if k + 1 < len(at) else len(b)
        if k + 1 < len(at) and b[end - 1] == 0:
            end -= 1
        units.append(b[a + 3:end])
    return units


def h264_device_form(b):
    """4-byte start codes up to the first slice, 3-byte ones after it."""
    out, seen = b"", False
    for u in h264_units(b):
        out += (b"\0\0\1" if seen else b"\0\0\0\1") + u
        if u[0] & 0x1F in (1, 5):
            seen = True
    return out


def device_form(f):
    if f["codec"] in (1, 4):
        return mpeg4_device_form(f["bytes"])
    if f["codec"] == 8:
        return h264_device_form(f["bytes"])
    return f["bytes"]


# --- Stream parsers ------------------------------------------------------------------------------

def unswap(b):
    assert len(b) % 2 == 0, "odd stream length %d" % len(b)
    out = bytearray(b)
    out[0::2], out[1::2] = b[1::2], b[0::2]
    return bytes(out)


def pes_time(p):
    return ((p[0] >> 1) & 7) << 30 | p[1] << 22 | (p[2] >> 1) << 15 | p[3] << 7 | p[4] >> 1


def length22(p):
    return (p[0] & 0x7F) << 15 | (p[1] >> 4) << 11 | (p[1] & 7) << 8 | p[2]


def parse_brid(b):
    """Packets of the program-stream layout (in restored byte order), and the trailer."""
    pos, packets = 0, []
    while pos < len(b):
        assert b[pos:pos + 3] == b"\0\0\1", "no packet start at %d" % pos
        sid = b[pos + 3]
        if sid == 0xBE:
            return packets, b[pos:]
        L = length22(b[pos + 24:pos + 27])
        pk = b[pos:pos + L]
        assert len(pk) == L, "packet at %d cut short" % pos
        flags = pk[7] >> 6
        v = struct.unpack(">I", pk[28:32])[0]
        year = 2000 + (v >> 26) + 128 * ((pk[27] >> 4) & 1)
        date = (year, (v >> 22) & 15, (v >> 17) & 31, (v >> 12) & 31, (v >> 6) & 63, v & 63)
        entry = {"video": sid & 0xF0 == 0xE0, "packet": pk, "pts": pes_time(pk[9:14]),
                 "dts": pes_time(pk[14:19]) if flags == 3 else None, "flags": flags, "date": date}
        if entry["video"]:
            entry["head"] = 104 if pk[20] & 0x7F == 0x53 else 32
            entry["frame"] = pk[entry["head"]:]
        else:
            assert sid & 0xF0 == 0xC0, "stream id %02X" % sid
            entry["frame"] = pk
        packets.append(entry)
        pos += L
    return packets, b""


def parse_hask_blocks(b):
    """(block lengths, the restored stream): each block a u32 LE length, four unused bytes and
    its bytes, exchanged pair by pair within the block."""
    pos, lens, out = 0, [], b""
    while pos < len(b):
        n = struct.unpack("<I", b[pos:pos + 4])[0]
        assert 0 < n <= 143360 and n % 2 == 0, "block length %d" % n
        block = b[pos + 8:pos + 8 + n]
        assert len(block) == n, "block at %d cut short" % pos
        lens.append(n)
        out += unswap(block)
        pos += 8 + n
    return lens, out


def parse_fjel(b):
    pos, packets = 0, []
    while pos < len(b):
        assert b[pos:pos + 4] == b"\0\0\1\xb2", "no user-data start at %d" % pos
        tag = struct.unpack(">H", b[pos + 4:pos + 6])[0]
        if tag == 0x0F01:
            sec, us = struct.unpack("<II", b[pos + 6:pos + 14])
            end = b.find(b"\0\0\1\xb2", pos + 14)
            assert end > 0, "the last picture has no following packet"
            packets.append({"video": True, "frame": b[pos:end], "picture": b[pos + 14:end], "ms": sec * 1000 + us // 1000})
            pos = end
        elif tag in (0x0F06, 0x0F09):
            a, sec, us = struct.unpack("<III", b[pos + 6:pos + 18])
            packets.append({"video": False, "tag": tag, "frame": b[pos + 18:pos + 18 + a], "ms": sec * 1000 + us // 1000})
            pos += 18 + a
        else:
            return packets, b[pos:]
    return packets, b""


def parse_gorm(b):
    pos, packets = 0, []
    while pos < len(b):
        assert b[pos:pos + 4] == b"\0\0\0\1", "no start code at %d" % pos
        nal = b[pos + 4]
        if nal == 0x1F:
            tag, _, word, _, sec, us = struct.unpack("<HBHHII", b[pos + 5:pos + 20])
            assert tag == 0x070F, "tag %04X" % tag  # 0F 07 read little-endian
            # The packet runs to the first 4-byte start code behind the first slice's header.
            slices = [a for a in start_codes(b[:len(b)]) if a >= pos + 20 and b[a + 3] & 0x1F in (1, 5)]
            end = b.find(b"\0\0\0\1", slices[0] + 4)
            assert end > 0 and b[end + 4] in (0x1E, 0x1F, 0x0C), "packet at %d ends at %d" % (pos, end)
            packets.append({"video": True, "frame": b[pos:end], "picture": b[pos + 20:end], "word": word,
                            "ms": sec * 1000 + us // 1000})
            pos = end
        elif nal == 0x1E:
            tag, _, a, sec, us = struct.unpack("<HBIII", b[pos + 5:pos + 20])
            assert tag == 0x060F, "tag %04X" % tag
            packets.append({"video": False, "frame": b[pos + 20:pos + 20 + a], "ms": sec * 1000 + us // 1000})
            pos += 20 + a
        else:
            assert nal == 0x0C, "NAL %02X at %d" % (nal, pos)
            return packets, b[pos:]
    return packets, b""


DW_LEADS = {"none": b"", "nal": b"\0\0\0\1\x1f", "userdata": b"\0\0\1\xb2"}


def parse_dw(b, lead="none"):
    pos, packets = 0, []
    lead_bytes = DW_LEADS[lead]
    while pos < len(b):
        if not b[pos:].strip(b"\0"):
            return packets, b[pos:]
        assert b[pos:pos + len(lead_bytes)] == lead_bytes, "lead-in at %d" % pos
        r = pos + len(lead_bytes)
        assert b[r:r + 2] == b"\xff\xfe", "no record mark at %d" % r
        L, tag = struct.unpack(">HH", b[r + 2:r + 6])
        assert tag == 0x0F0B and L == 10, "the lengths record comes first"
        run, plen = struct.unpack(">HI", b[r + 6:r + 12])
        records, q = {}, r
        while q < r + run:
            assert b[q:q + 2] == b"\xff\xfe", "record mark at %d" % q
            L, tag = struct.unpack(">HH", b[q + 2:q + 6])
            records[tag] = b[q + 6:q + 2 + L]
            q += L + 2
        assert q == r + run, "the run ends inside a record"
        entry = {"records": records, "frame": b[r + run:r + run + plen]}
        if 0x0F07 in records:
            body = records[0x0F07]
            entry["word"] = struct.unpack("<H", body[1:3])[0]
            sec, us = struct.unpack(">II", body[5:13])
        else:
            sec, us = struct.unpack(">II", records[0x0F01])
        entry["ms"] = sec * 1000 + us // 1000
        entry["video"] = not any(t in records for t in (0x0F06, 0x0F09, 0x0F0C))
        packets.append(entry)
        pos = r + run + plen
    return packets, b""
