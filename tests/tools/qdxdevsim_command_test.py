#!/usr/bin/env python3
"""qdxdevsim command side: the reply bytes of every request and reply knob, credentials (401,
masking, no clear password anywhere), the check of the module's request forms, the order of a
session's requests, and the process rules (LISTENING first, loopback only, bounded life).

usage: qdxdevsim_command_test.py QDXDEVSIM QDXREC WORKDIR
"""
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

SIM, QDXREC, WORK = sys.argv[1:4]
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import qdxdevsim_client as dc  # noqa: E402

REC = ""
PASSWORD = "Zq9!pa55-wd"
USER = "admin"


def setUpModule():
    global REC
    if os.path.isdir(WORK):
        shutil.rmtree(WORK)
    os.makedirs(WORK)
    REC = os.path.join(WORK, "cmd.qdx")
    subprocess.run([QDXREC, REC, "--video", "mpeg4-1", "--audio", "adpcm", "--frames", "12", "--size", "176x144",
                    "--start", "2009-05-05 06:27:05"], check=True, capture_output=True)
    with open(os.path.join(WORK, "pw"), "w") as fo:
        fo.write(PASSWORD + "\n")
    with open(os.path.join(WORK, "empty_pw"), "w") as fo:
        fo.write("\n")


def sim(name, kind="dw1", args=(), **kw):
    return dc.Sim(SIM, WORK, name, ["--kind", kind, "--recording", REC] + list(args), **kw)


def login(s, user="", password="", host="127.0.0.1"):
    return dc.exchange(s.port, dc.get_request(dc.login_target(user, password), host, dc.credential(user, password)))


def login_lines(body):
    return body.decode().split("\n")


class CommandTest(unittest.TestCase):

    def test_login_reply(self):
        with sim("login") as s:
            data = login(s)
        code, fields, head, body = dc.split_reply(data)
        self.assertEqual(head, b"HTTP/1.1 200 OK\r\nNServer: Korvan\r\nContent-Length: %d\r\n\r\n" % len(body))
        lines = login_lines(body)
        self.assertEqual(lines[:2], ["0", "OK"])
        self.assertEqual(lines[-1], "")
        for want in ("Session-ID=qdxsim01", "Product-ID=QXR", "Product-ID-Minor=R04A", "Product-Name=QX-R04A",
                     "Firmware-Version=1047", "Stream-Format=MPEG4"):
            self.assertIn(want, lines)
        self.assertNotIn(b"\r", body)

    def test_default_identities_and_overrides(self):
        cases = [
            ("hask", [], {"Product-ID=HK-0402", "Product-Name=HK-0402"}, "Product-ID-Minor="),
            ("fjel", [], {"Product-ID=QXR", "Product-ID-Minor=F04A"}, None),
            ("gorm", [], {"Product-Name=GM-R08A", "Stream-Format=H264"}, None),
            ("dw", [], {"Product-Name=XR-R16A", "Product-ID-Minor=R16A"}, None),
            ("dw1", ["--product-id", "QX-0401", "--firmware", "2001", "--session-id", ""],
             {"Product-ID=QX-0401", "Firmware-Version=2001"}, "Session-ID="),
        ]
        rec_h264 = os.path.join(WORK, "h.qdx")
        if not os.path.exists(rec_h264):
            subprocess.run([QDXREC, rec_h264, "--video", "h264", "--audio", "pcm8", "--frames", "6", "--size", "176x144"],
                           check=True, capture_output=True)
        for kind, args, present, absent in cases:
            with self.subTest(kind=kind, args=args):
                rec = rec_h264 if kind == "gorm" else REC
                with dc.Sim(SIM, WORK, "id_" + kind, ["--kind", kind, "--recording", rec] + args) as s:
                    lines = login_lines(dc.split_reply(login(s))[3])
                self.assertTrue(present <= set(lines), lines)
                if absent:
                    self.assertFalse([l for l in lines if l.startswith(absent)])

    def test_reply_knobs(self):
        # (knobs, what the head must hold, a check of the body that came)
        cases = [
            (["--server-tag", "off"], b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n", lambda b: b.startswith(b"0\nOK\n")),
            (["--server-tag", "plain"], b"HTTP/1.1 200 OK\r\nServer: Korvan\r\nContent-Length: %d\r\n\r\n",
             lambda b: b.startswith(b"Session-ID=")),
            (["--crlf-bodies"], None, lambda b: b.startswith(b"0\r\nOK\r\nSession-ID=qdxsim01\r\n")),
            (["--content-length", "missing"], b"HTTP/1.1 200 OK\r\nNServer: Korvan\r\n\r\n", lambda b: b.startswith(b"0\nOK")),
            (["--content-length", "zero"], b"HTTP/1.1 200 OK\r\nNServer: Korvan\r\nContent-Length: 0\r\n\r\n", lambda b: b == b""),
            (["--content-length", "no-blank"], b"HTTP/1.1 200 OK\r\nNServer: Korvan\r\nContent-Length:%d\r\n\r\n", None),
            (["--content-length", "short"], "short", None),
            (["--content-length", "long"], "long", None),
            (["--status", "203"], b"HTTP/1.1 203 Non-Authoritative Information\r\nNServer: Korvan\r\nContent-Length: 0\r\n\r\n",
             lambda b: b == b""),
            (["--status", "216"], b"HTTP/1.1 216 Status\r\nNServer: Korvan\r\nContent-Length: 0\r\n\r\n", lambda b: b == b""),
            (["--reply-code", "-5"], None, lambda b: b.startswith(b"-5\nERROR: Unknown action.\n")),
            (["--reply-code", "0", "--reply-word", "NO"], None, lambda b: b.startswith(b"0\nNO\n")),
            (["--body-pad", "3000"], None, lambda b: len(b) > 3000 and b"\nPad=" + b"x" * 3000 + b"\n" in b),
        ]
        for args, head, body_ok in cases:
            with self.subTest(args=args):
                with sim("knob", args=args) as s:
                    data = login(s)
                end = data.index(b"\r\n\r\n") + 4
                got_head, body = data[:end], data[end:]
                if head == "short":
                    self.assertEqual(got_head, b"HTTP/1.1 200 OK\r\nNServer: Korvan\r\nContent-Length: %d\r\n\r\n" % (len(body) - 1))
                elif head == "long":
                    self.assertEqual(got_head, b"HTTP/1.1 200 OK\r\nNServer: Korvan\r\nContent-Length: %d\r\n\r\n" % (len(body) + 1))
                elif head is not None:
                    self.assertEqual(got_head, head % len(body) if b"%d" in head else head)
                if body_ok:
                    self.assertTrue(body_ok(body), body[:80])

    def test_reply_knobs_aim_at_the_chosen_request(self):
        with sim("aim", args=["--status", "401", "--reply-to", "title"]) as s:
            self.assertEqual(dc.split_reply(login(s))[0], 200)
            data = dc.exchange(s.port, dc.post_request("/cgi-bin/user/Config.cgi", "127.0.0.1", s.port, "Og==",
                                                       "action=get&category=DVR.Camera.CH1.Title"))
            self.assertEqual(dc.split_reply(data)[0], 401)

    def test_reply_in_pieces_silence_and_a_cut(self):
        # The head alone first, the body 3 s later (long enough for a loaded machine to read the head first).
        with sim("split", args=["--reply-split", "head", "--reply-pause-ms", "3000"]) as s:
            c = dc.connect(s.port)
            c.sendall(dc.get_request("/Login.cgi", "127.0.0.1", "Og=="))
            first = c.recv(65536)
            rest = dc.recv_until_close(c)
            c.close()
        self.assertTrue(first.endswith(b"\r\n\r\n") and first.startswith(b"HTTP/1.1 200 OK"), first)
        self.assertTrue(rest.startswith(b"0\nOK\n"))
        with sim("silent", args=["--reply-silent"]) as s:
            c = dc.connect(s.port)
            c.sendall(dc.get_request("/Login.cgi", "127.0.0.1", "Og=="))
            c.settimeout(0.5)
            with self.assertRaises(socket.timeout):
                c.recv(1)
            c.close()
        with sim("cut", args=["--reply-close-after", "10"]) as s:
            self.assertEqual(login(s), b"HTTP/1.1 2")

    def test_credentials(self):
        good = dc.credential(USER, PASSWORD)
        bad = dc.credential(USER, "nope")
        body = "action=get&category=DVR.Camera.CH1.Title"
        cases = [
            ("login ok", dc.get_request(dc.login_target(USER, PASSWORD), "127.0.0.1", good), 200, "ok"),
            ("login wrong password", dc.get_request(dc.login_target(USER, "nope"), "127.0.0.1", bad), 401, "wrong"),
            ("login query names another user", dc.get_request(dc.login_target("root", PASSWORD), "127.0.0.1", good), 401, "wrong"),
            ("login without the query's password", dc.get_request(dc.login_target(USER, ""), "127.0.0.1", good), 401, "wrong"),
            ("login without a credential", dc.get_request(dc.login_target(USER, PASSWORD), "127.0.0.1", good)
             .replace(b"Authorization: Basic " + good.encode() + b"\r\n", b""), 401, "missing"),
            ("title wrong", dc.post_request("/cgi-bin/user/Config.cgi", "127.0.0.1", 1, bad, body), 401, "wrong"),
            ("title ok", dc.post_request("/cgi-bin/user/Config.cgi", "127.0.0.1", 1, good, body), 200, "ok"),
        ]
        with sim("auth", args=["--user", USER, "--password-file", os.path.join(WORK, "pw")]) as s:
            for name, req, status, auth in cases:
                with self.subTest(name):
                    data = dc.exchange(s.port, req)
                    code, _, head, _ = dc.split_reply(data)
                    self.assertEqual(code, status)
                    if status == 401:
                        self.assertEqual(head, b"HTTP/1.1 401 Unauthorized\r\nNServer: Korvan\r\n"
                                               b"WWW-Authenticate: Basic realm=\"qdxdevsim\"\r\nContent-Length: 0\r\n\r\n")
                    self.assertEqual(s.requests()[-1]["auth"], auth)
            s.stop()
            out = s.stdout_rest + s.stderr + s.first_line.encode()
            log = open(s.log, "rb").read()
        # The clear password, and its credential, never appear anywhere the simulator writes.
        for secret in (PASSWORD.encode(), good.encode()):
            self.assertNotIn(secret, log)
            self.assertNotIn(secret, out)
        self.assertIn(b"Password=***", log)
        self.assertIn(b"Authorization: Basic ***", log)

    def test_a_password_that_breaks_the_query_stays_masked(self):
        # The module sends the password unencoded, so "&" in it splits the query: the device
        # refuses the login, and the log still shows no part of the password.
        for password in ("x&yz9", "q&"):
            with self.subTest(password=password):
                with sim("amp_pw", args=["--user", USER, "--password-file", "-"], stdin_text=password + "\n") as s:
                    data = login(s, USER, password)
                    self.assertEqual(dc.split_reply(data)[0], 401)
                    s.stop()
                    log = open(s.log).read()
                self.assertIn("Password=***", log)
                self.assertNotIn("Password=" + password[0], log)
                if len(password) > 3:
                    self.assertNotIn(password[2:], log)  # the part behind the "&"

    def test_password_from_standard_input_and_an_empty_password(self):
        with sim("stdin_pw", args=["--user", USER, "--password-file", "-"], stdin_text=PASSWORD + "\n") as s:
            self.assertEqual(dc.split_reply(login(s, USER, PASSWORD))[0], 200)
        # An empty password: the module sends no Password parameter and the credential "Og==".
        with sim("empty_pw", args=["--user", USER, "--password-file", os.path.join(WORK, "empty_pw")]) as s:
            self.assertEqual(dc.split_reply(login(s, USER, ""))[0], 200)
            self.assertEqual(s.requests()[-1]["form"], "exact")
            data = dc.exchange(s.port, dc.get_request(dc.login_target(USER, ""), "127.0.0.1", dc.credential(USER, "x")))
            self.assertEqual(dc.split_reply(data)[0], 401)

    def test_the_module_forms_are_judged_byte_for_byte(self):
        with sim("forms") as s:
            p = s.port
            exact = [
                dc.get_request("/Login.cgi", "127.0.0.1", "Og=="),
                dc.post_request("/cgi-bin/user/Config.cgi", "localhost", p, "Og==", "action=get&category=DVR.Camera.CH3.Title"),
                dc.post_request("/cgi-bin/supervisor/NetworkBk.cgi", "127.0.0.1", p, "Og==",
                                dc.tarn_download_body((2009, 5, 5, 6, 27, 6), (2009, 5, 5, 6, 27, 8), 0, 2)),
            ]
            differs = [
                # "Accept: */*" without its blank, as the POST form has it.
                dc.get_request("/Login.cgi", "127.0.0.1", "Og==").replace(b"Accept: */* \r\n", b"Accept: */*\r\n"),
                # The title POST's Host without the port.
                dc.post_request("/cgi-bin/user/Config.cgi", "127.0.0.1", p, "Og==", "action=get&category=DVR.Camera.CH3.Title")
                .replace(b"Host: 127.0.0.1:%d" % p, b"Host: 127.0.0.1"),
                # Times with leading zeros missing.
                dc.post_request("/cgi-bin/supervisor/NetworkBk.cgi", "127.0.0.1", p, "Og==",
                                "action=download&start_time=2009 5 5 06 27 06&end_time=2009 05 05 06 27 08&num=0&ch=2"),
            ]
            for req in exact + differs:
                dc.exchange(p, req)
            reqs = s.requests()
        self.assertEqual([r["form"] for r in reqs], ["exact"] * 3 + ["differs"] * 3)
        self.assertEqual(reqs[3]["want"], exact[0].decode().replace("Basic Og==", "Basic ***"))
        self.assertEqual(reqs[0]["raw"], exact[0].decode().replace("Basic Og==", "Basic ***"))

    def test_hask_device_info_query(self):
        # NEWHR goes to the listed models unless their firmware is older than 1046 (4 characters
        # compared); CH=0 to the listed models always.
        cases = [
            ("HK-0104", "1045", "Cookie=qdxsim01&RES=1&QUA=2&CH=0"),
            ("HK-0104", "1046", "Cookie=qdxsim01&NEWHR=2&RES=1&QUA=2&CH=0"),
            ("HK-0104", "1047", "Cookie=qdxsim01&NEWHR=2&RES=1&QUA=2&CH=0"),
            ("HK-0104", "10460", "Cookie=qdxsim01&NEWHR=2&RES=1&QUA=2&CH=0"),
            ("HK-0104", "0999", "Cookie=qdxsim01&RES=1&QUA=2&CH=0"),
            ("HK-0402", "1047", "Cookie=qdxsim01&RES=1&QUA=2"),
        ]
        for pid, fw, query in cases:
            with self.subTest(pid=pid, fw=fw):
                with sim("hask_info", "hask", ["--product-id", pid, "--firmware", fw]) as s:
                    data = dc.exchange(s.port, dc.get_request("/Getdeviceinfo.cgi?" + query, "127.0.0.1", "Og=="))
                    self.assertEqual(dc.split_reply(data)[0], 200)
                    self.assertEqual(s.requests()[-1]["form"], "exact")

    def test_titles(self):
        with sim("titles", "fjel") as s:  # product code 31: four cameras in one request
            body = "action=get&category=DVR.Camera.CH1.*,DVR.Camera.CH2.*,DVR.Camera.CH3.*,DVR.Camera.CH4.*"
            data = dc.exchange(s.port, dc.post_request("/cgi-bin/user/Config.cgi", "127.0.0.1", s.port, "Og==", body))
            self.assertEqual(s.requests()[-1]["form"], "exact")
        _, fields, _, reply = dc.split_reply(data)
        self.assertEqual(reply, b"0\nOK\n" + b"".join(b"DVR.Camera.CH%d.Title=Camera%d\n" % (n, n) for n in range(1, 5)))
        self.assertEqual(int(fields["CONTENT-LENGTH"]), len(reply))
        long_title = "T" * 500
        with sim("title_long", args=["--title", long_title]) as s:
            data = dc.exchange(s.port, dc.post_request("/cgi-bin/user/Config.cgi", "127.0.0.1", s.port, "Og==",
                                                       "action=get&category=DVR.Camera.CH2.Title"))
        self.assertEqual(dc.split_reply(data)[3], ("0\nOK\nDVR.Camera.CH2.Title=%s\n" % long_title).encode())

    def test_request_order_of_a_session(self):
        with sim("order_tarn") as s:
            dc.exchange(s.port, dc.post_request("/cgi-bin/user/Config.cgi", "127.0.0.1", s.port, "Og==",
                                                "action=get&category=DVR.Camera.CH1.Title"))
            login(s)
            dc.exchange(s.port, dc.post_request("/cgi-bin/user/Config.cgi", "127.0.0.1", s.port, "Og==",
                                                "action=get&category=DVR.Camera.CH1.Title"))
            dc.exchange(s.port, dc.get_request("/Getdeviceinfo.cgi?RES=1&QUA=2", "127.0.0.1", "Og=="))
            reqs = s.requests()
        self.assertEqual([(r["request"], r["expected"], r["seq"]) for r in reqs],
                         [("title", False, 0), ("login", True, 1), ("title", True, 2), ("deviceinfo", False, 0)])
        # Network storage is asked for no title: the download follows the login.
        with sim("order_nas", args=["--product-minor", "NAS1"]) as s:
            login(s)
            c = dc.connect(s.port)
            c.sendall(dc.post_request("/cgi-bin/supervisor/NetworkBk.cgi", "127.0.0.1", s.port, "Og==",
                                      dc.tarn_download_body((2009, 5, 5, 6, 27, 5), (2009, 5, 5, 6, 27, 6))))
            dc.recv_until_close(c)
            c.close()
            self.assertEqual([(r["request"], r["expected"]) for r in s.requests()], [("login", True), ("download", True)])

    def test_hask_session_keeps_the_getvideo_connection_for_the_close_request(self):
        with sim("hask_session", "hask") as s:
            login(s)
            dc.exchange(s.port, dc.get_request("/Getdeviceinfo.cgi?Cookie=qdxsim01&RES=1&QUA=2", "127.0.0.1", "Og=="))
            gv = dc.connect(s.port)
            gv.sendall(dc.getvideo_request("qdxsim01"))
            self.assertTrue(gv.recv(1400))
            data = dc.exchange(s.port, dc.get_request(dc.hask_networkbk_target("qdxsim01", (2009, 5, 5, 6, 27, 5)),
                                                      "127.0.0.1", "Og=="))
            # No status line: the block stream begins at once.
            self.assertFalse(data.startswith(b"HTTP"))
            gv.sendall(dc.closeplay_request("10.0.0.7", "qdxsim01"))
            s.wait_line(lambda l: l.get("request") == "closeplay")
            gv.close()
            reqs = s.requests()
        self.assertEqual([(r["request"], r["expected"], r["form"]) for r in reqs],
                         [("login", True, "exact"), ("deviceinfo", True, "exact"), ("getvideo", True, "exact"),
                          ("networkbk", True, "exact"), ("closeplay", True, "exact")])
        # An HTTP error on the data connection, as a device that refuses the request sends it.
        with sim("hask_refused", "hask", ["--status", "404", "--reply-to", "download"]) as s:
            data = dc.exchange(s.port, dc.get_request(dc.hask_networkbk_target("qdxsim01", (2009, 5, 5, 6, 27, 5)),
                                                      "127.0.0.1", "Og=="))
        self.assertTrue(data.startswith(b"HTTP/1.1 404 Not Found\r\n"))

    def test_unknown_request(self):
        with sim("unknown") as s:
            data = dc.exchange(s.port, dc.get_request("/RebootServer.cgi", "127.0.0.1", "Og=="))
            self.assertEqual(dc.split_reply(data)[0], 404)
            self.assertEqual(s.requests()[-1]["request"], "unknown")

    def test_listening_first_on_loopback_only(self):
        with sim("listen") as s:
            self.assertRegex(s.first_line, r"^LISTENING 127\.0\.0\.1 [1-9][0-9]*$")
            # The kernel's table of listening sockets: 127.0.0.1, the given port.
            with open("/proc/net/tcp") as fi:
                rows = [l.split() for l in fi.readlines()[1:]]
            listening = [r[1] for r in rows if r[3] == "0A" and int(r[1].split(":")[1], 16) == s.port]
            self.assertEqual(listening, ["0100007F:%04X" % s.port])

    def test_bounded_life(self):
        t0 = time.monotonic()
        s = sim("bounded", max_seconds=1)
        rc = s.proc.wait(timeout=30)
        self.assertEqual(rc, 0)
        self.assertLess(time.monotonic() - t0, 20)
        self.assertEqual(s.lines()[-1]["reason"], "deadline")
        s.stop()
        # --once: done after the first download's connections are closed.
        s = sim("once", args=["--once"])
        c = dc.connect(s.port)
        c.sendall(dc.post_request("/cgi-bin/supervisor/NetworkBk.cgi", "127.0.0.1", s.port, "Og==",
                                  dc.tarn_download_body((2009, 5, 5, 6, 27, 5), (2009, 5, 5, 6, 27, 6))))
        dc.recv_until_close(c)
        c.close()
        self.assertEqual(s.proc.wait(timeout=30), 0)
        self.assertEqual(s.lines()[-1]["reason"], "once")
        s.stop()
        # A stop signal ends it at once, with exit 0.
        s = sim("signal")
        self.assertEqual(s.stop(), 0)
        self.assertEqual(s.lines()[-1]["reason"], "signal")

    def test_command_line_refusals(self):
        cases = [
            (["--kind", "nope", "--recording", REC], "--kind"),
            (["--kind", "dw1", "--recording", os.path.join(WORK, "missing.qdx")], "cannot open"),
            (["--kind", "dw1", "--recording", REC, "--password-file", os.path.join(WORK, "pw")], "needs --user"),
            (["--kind", "hask", "--recording", REC, "--hask-block", "999"], "even"),
            (["--kind", "dw1", "--recording", REC, "--reply-split", "1x"], "--reply-split"),
        ]
        for args, text in cases:
            with self.subTest(args=args):
                rc, out, err = dc.run_refused(SIM, args)
                self.assertEqual(rc, 2, err)
                self.assertIn(text, err)
                self.assertEqual(out, "")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
