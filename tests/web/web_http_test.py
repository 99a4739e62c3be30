#!/usr/bin/python3
"""The web view over HTTP with a real client (http.client, raw sockets), against the
real program recording from a camera on loopback.

Usage: web_http_test.py VARDENO [unittest options]"""
import io
import json
import os
import re
import shutil
import sys
import tempfile
import threading
import time
import unittest

from PIL import Image

import websupport as ws

BINARY = None


class Routes(unittest.TestCase):
    """Every route, on one recorder that records a motion event from the test's camera."""

    @classmethod
    def setUpClass(cls):
        cls.camera = ws.Camera()
        cls.rec = ws.Recorder(BINARY, {"Port": ws.free_port()}, record="motion",
                              source=cls.camera.url, delay_after=1).start()
        ws.wait_for(lambda: "camera opened" in cls.rec.log(), 20, message="the camera",
                    log=cls.rec.log)
        cls.camera.moving = True
        ws.wait_for(lambda: cls.event_files(), 20, message="a motion event's files")
        time.sleep(1.0)
        cls.camera.moving = False
        ws.wait_for(lambda: "ended" in cls.rec.log(), 20, message="the event's end")
        # Its last files get their names a moment after their frames.
        ws.wait_for(lambda: cls.settled(), 10, message="every file named and counted")

    @classmethod
    def tearDownClass(cls):
        code = cls.rec.stop()
        log = cls.rec.log()
        cls.rec.close()
        cls.camera.close()
        assert code == 0, log

    @classmethod
    def settled(cls):
        # The status follows at the next tick.
        s = json.loads(cls.rec.get("/api/status")[2])
        files = len(cls.event_files())
        return s["filesRecorded"] == files and s["backlog"] == {"ftp": files}

    @classmethod
    def event_files(cls):
        day = os.path.join(cls.rec.dest, ws.today_folder())
        if not os.path.isdir(day):
            return []
        events = sorted(e for e in os.listdir(day) if re.fullmatch(r"D\d{4}", e))
        if not events:
            return []
        folder = os.path.join(day, events[0])
        return [(events[0], f) for f in sorted(os.listdir(folder)) if f.endswith(".jpg")]

    def day_files(self):
        """The recordings of today's folder, events included, as the recorder names them."""
        count = 0
        for _, _, names in os.walk(os.path.join(self.rec.dest, ws.today_folder())):
            count += sum(1 for n in names if re.fullmatch(r"I_\d\d_\d\d_\d\d__\d{5,}(_\d+)?\.jpg", n))
        return count

    def assertPage(self, path):
        status, headers, body = self.rec.get(path)
        self.assertEqual(200, status, path)
        self.assertEqual("text/html; charset=utf-8", headers["content-type"])
        page = body.decode()
        self.assertIn('<link rel="icon" href="/favicon.svg" type="image/svg+xml">', page)
        # Nothing from outside the recorder.
        self.assertNotRegex(page, r"""(src|href)=["']?(https?:)?//""")
        self.assertIn('name="viewport"', page)
        return page

    def test_live_page(self):
        page = self.assertPage("/")
        self.assertIn('src="/live.mjpg"', page)
        self.assertIn('href="/snapshot.jpg"', page)
        self.assertIn('id="state">waiting for motion<', page)

    def test_favicon_is_the_program_icon(self):
        status, headers, body = self.rec.get("/favicon.svg")
        self.assertEqual(200, status)
        self.assertEqual("image/svg+xml", headers["content-type"])
        with open(os.path.join(ws.ROOT, "packaging", "vardeno.svg"), "rb") as f:
            self.assertEqual(f.read(), body)

    def test_snapshot(self):
        status, headers, body = self.rec.get("/snapshot.jpg")
        self.assertEqual(200, status)
        self.assertEqual("image/jpeg", headers["content-type"])
        self.assertEqual("no-store", headers["cache-control"])
        self.assertEqual((640, 480), Image.open(io.BytesIO(body)).size)

    def test_status_json(self):
        status, headers, body = self.rec.get("/api/status")
        self.assertEqual(200, status)
        self.assertEqual("application/json", headers["content-type"])
        s = json.loads(body)
        self.assertEqual("waiting for motion", s["state"])
        self.assertIsInstance(s["change"], (int, float))
        # Recorded while uploading is off: waiting for it to be switched on.
        self.assertEqual({"ftp": len(self.event_files())}, s["backlog"])
        self.assertEqual("0.1.0", s["version"])
        self.assertIsNone(s["health"]["fault"])
        self.assertEqual("waiting for motion", s["health"]["text"])
        self.assertTrue(s["lastFile"].startswith(self.rec.dest + "/" + ws.today_folder() + "/D"))
        self.assertGreater(s["filesRecorded"], 0)
        self.assertGreater(s["freeBytes"], 0)

    def test_metrics(self):
        status, headers, body = self.rec.get("/metrics")
        self.assertEqual(200, status)
        self.assertEqual("text/plain; version=0.0.4; charset=utf-8", headers["content-type"])
        values = {}
        types = {}
        for line in body.decode().splitlines():
            if line.startswith("# TYPE "):
                _, _, name, kind = line.split()
                types[name] = kind
            elif line and not line.startswith("#"):
                name, value = line.rsplit(" ", 1)
                values[name] = float(value)
        files = len(self.event_files())
        self.assertEqual(files, values["vardeno_files_recorded_total"])
        sizes = sum(os.path.getsize(os.path.join(self.rec.dest, ws.today_folder(), e, f))
                    for e, f in self.event_files())
        self.assertEqual(sizes, values["vardeno_bytes_written_total"])
        self.assertEqual(0, values["vardeno_save_failures_total"])
        self.assertEqual(0, values['vardeno_uploads_total{target="ftp",result="done"}'])
        self.assertEqual(files, values['vardeno_upload_backlog_files{target="ftp"}'])
        self.assertGreater(values["vardeno_tick_seconds_count"], 10)
        self.assertIn('vardeno_tick_seconds{quantile="0.5"}', values)
        self.assertGreater(values["vardeno_free_bytes"], 0)
        self.assertEqual("summary", types["vardeno_tick_seconds"])
        self.assertEqual("counter", types["vardeno_files_recorded_total"])
        for name in ("vardeno_camera_lost_total", "vardeno_recording", "vardeno_live_viewers"):
            self.assertIn(name, values)

    def test_recordings(self):
        day = ws.today_folder()
        page = self.assertPage("/recordings/")
        self.assertIn('<a href="%s/">' % day, page)
        files = self.event_files()
        event = files[0][0]
        self.assertIn("<td>%d</td>" % self.day_files(), page)

        page = self.assertPage("/recordings/%s/" % day)
        self.assertIn('<a href="%s/">%s</a>' % (event, event), page)
        self.assertIn('<img src="%s/%s"' % (event, files[0][1]), page)
        self.assertIn("<td>%d</td>" % len(files), page)

        page = self.assertPage("/recordings/%s/%s/" % (day, event))
        listed = re.findall(r'<li><a href="(I_[^"]+\.jpg)">', page)
        self.assertEqual([f for _, f in files], listed)
        self.assertIn('id="slider"', page)

        status, headers, body = self.rec.get("/recordings/%s/%s/%s" % (day, event, files[-1][1]))
        self.assertEqual(200, status)
        self.assertEqual("image/jpeg", headers["content-type"])
        with open(os.path.join(self.rec.dest, day, event, files[-1][1]), "rb") as f:
            self.assertEqual(f.read(), body)

    def test_continuous_hour_page(self):
        # A continuous file of this hour, as the recorder names it, beside the event.
        day = ws.today_folder()
        hour = time.strftime("%H")
        name = "I_%s_00_01__00001.jpg" % hour
        path = os.path.join(self.rec.dest, day, name)
        with open(path, "wb") as f:
            f.write(ws.frame(100))
        try:
            page = self.assertPage("/recordings/%s/" % day)
            self.assertIn('<a href="H%s/">%s:00</a>' % (hour, hour), page)
            page = self.assertPage("/recordings/%s/H%s/" % (day, hour))
            self.assertIn('<li><a href="../%s">' % name, page)
            status, _, _ = self.rec.get("/recordings/%s/%s" % (day, name))
            self.assertEqual(200, status)
        finally:
            os.remove(path)

    def test_methods_and_unknown_routes(self):
        status, _, body = self.rec.get("/", method="HEAD")
        self.assertEqual((200, b""), (status, body))
        status, _, _ = self.rec.get("/live.mjpg", method="HEAD")
        self.assertEqual(200, status)
        for method in ("POST", "PUT", "DELETE"):
            self.assertEqual(405, self.rec.get("/", method=method)[0], method)
        for path in ("/nothing", "/recordings", "/recordings/ZIVUD_2026_02_30/",
                     "/recordings/ZIVUD_1999_01_01/", "/recordings/%s/D9999/" % ws.today_folder(),
                     "/recordings/%s/H24/" % ws.today_folder(), "/favicon.ico"):
            self.assertEqual(404, self.rec.get(path)[0], path)

    def test_traversal_and_odd_paths_are_refused(self):
        day = ws.today_folder()
        folder = os.path.join(self.rec.dest, day)
        with open(os.path.join(self.rec.home, "secret.txt"), "w") as f:
            f.write("secret")
        # What the program does not write, and links, are neither listed nor served.
        with open(os.path.join(folder, "notes.txt"), "w") as f:
            f.write("notes")
        os.symlink(os.path.join(self.rec.home, "secret.txt"),
                   os.path.join(folder, "I_00_00_00__99999.jpg"))
        os.symlink(self.rec.config, os.path.join(self.rec.dest, "ZIVUD_2000_01_01"))
        os.symlink(self.rec.config, os.path.join(folder, "D7777"))
        cases = [
            (b"/recordings/../config/datas.ini", 400),
            (b"/recordings/%2e%2e/%2e%2e/secret.txt", 400),
            (b"/recordings/%2E%2E/", 400),
            (b"/recordings/" + day.encode() + b"%2fD0001/", 400),
            (b"/recordings/" + day.encode() + b"/I_00_00_00__00001.jpg%00.txt", 400),
            (b"/recordings/" + day.encode() + b"/\x00", 400),
            (b"/recordings/\x00/../../secret.txt", 400),
            (b"/recordings/" + b"a" * 600, 400),
            (b"/recordings/" + day.encode() + b"/D0001/../../../secret.txt", 400),
            (b"/recordings/.%2e/secret.txt", 400),
            (b"/recordings/..\\..\\secret.txt", 400),
            (b"//etc/passwd", 400),
            (b"/recordings/./", 400),
            (b"/etc/passwd", 404),
            (b"/recordings/datas.ini", 404),
            (b"/recordings/" + day.encode() + b"/notes.txt", 404),
            (b"/recordings/" + day.encode() + b"/I_00_00_00__99999.jpg", 404),
            (b"/recordings/ZIVUD_2000_01_01/", 404),
            (b"/recordings/" + day.encode() + b"/D7777/", 404),
            (b"/recordings/" + day.encode() + b"/D7777/datas.ini", 404),
            (b"/recordings/" + day.encode() + b"/I_25_00_00__00001.jpg", 404),
            (b"/recordings/?day=..", 200),
            (b"/snapshot.jpg?t=12345", 200),
        ]
        try:
            for path, expected in cases:
                with self.subTest(path=path):
                    self.assertEqual(expected, self.rec.raw(b"GET " + path + b" HTTP/1.1"))
            page = self.assertPage("/recordings/")
            self.assertNotIn("ZIVUD_2000_01_01", page)
            page = self.assertPage("/recordings/%s/" % day)
            self.assertNotIn("notes.txt", page)
            self.assertNotIn("D7777", page)
            self.assertNotIn("99999", page)
        finally:
            for name in ("notes.txt", "I_00_00_00__99999.jpg", "D7777"):
                os.remove(os.path.join(folder, name))
            os.remove(os.path.join(self.rec.dest, "ZIVUD_2000_01_01"))


class Login(unittest.TestCase):
    """A user name and password on loopback: every route asks for them."""

    @classmethod
    def setUpClass(cls):
        cls.rec = ws.Recorder(BINARY, {"Port": ws.free_port(), "User": "viewer",
                                       "Password": "pa:ss word"}).start()
        ws.wait_for(lambda: cls.rec.get("/snapshot.jpg")[0] == 200, 20, message="a frame")

    @classmethod
    def tearDownClass(cls):
        cls.rec.close()

    def test_each_route_asks_for_the_login(self):
        for path in ("/", "/live.mjpg", "/snapshot.jpg", "/recordings/", "/api/status", "/metrics",
                     "/favicon.svg", "/nothing"):
            with self.subTest(path=path):
                status, headers, _ = self.rec.get(path, auth=("", ""))
                self.assertEqual(401, status)
                self.assertEqual('Basic realm="Vardeno"', headers["www-authenticate"])

    def test_wrong_logins_wait_and_are_refused(self):
        for auth in (("viewer", "wrong"), ("someone", "pa:ss word"), ("viewer", ""),
                     ("viewer", "pa:ss word!"), ("Viewer", "pa:ss word")):
            with self.subTest(auth=auth):
                start = time.monotonic()
                status, _, _ = self.rec.get("/api/status", auth=auth)
                self.assertEqual(401, status)
                self.assertGreaterEqual(time.monotonic() - start, 0.9)

    def test_right_login_opens_every_route(self):
        for path in ("/", "/snapshot.jpg", "/recordings/", "/api/status", "/metrics"):
            with self.subTest(path=path):
                self.assertEqual(200, self.rec.get(path)[0])
        stream = ws.Stream(self.rec)
        self.assertEqual(200, stream.status)
        stream.part()
        stream.close()

    def test_no_login_without_credentials(self):
        status = ws.Stream(self.rec, auth=("viewer", "nope")).status
        self.assertEqual(401, status)


class Https(unittest.TestCase):
    """Beyond loopback: HTTPS with a login."""

    def test_all_addresses_over_https_with_a_login(self):
        rec = ws.Recorder(BINARY, {})
        cert, key = ws.make_certificate(rec.home)
        rec.web = {"Port": ws.free_port(), "Bind": "0.0.0.0", "User": "u", "Password": "p",
                   "Cert_File": cert, "Key_File": key}
        rec.__init__(BINARY, rec.web)
        rec.tls = ws.trusting(cert)
        try:
            rec.start()
            self.assertIn("serving the live view at https://127.0.0.1:", rec.log())
            ws.wait_for(lambda: rec.get("/snapshot.jpg")[0] == 200, 20, message="a frame")
            self.assertEqual(401, rec.get("/api/status", auth=("u", "q"))[0])
            status, _, body = rec.get("/api/status")
            self.assertEqual(200, status)
            self.assertEqual("idle", json.loads(body)["state"])
            stream = ws.Stream(rec)
            self.assertEqual(200, stream.status)
            stream.part()
            stream.close()
            self.assertEqual(0, rec.stop())
            # The password is stored protected at the close.
            with open(os.path.join(rec.config, "datas.ini")) as f:
                saved = f.read()
            self.assertRegex(saved, r"\[web\]\n(.*\n)*Password=protected:")
        finally:
            rec.close()


class Refusals(unittest.TestCase):
    """Settings the server refuses to start with: it says why and recording goes on."""

    def test_refusals(self):
        folder = tempfile.mkdtemp(prefix="vardeno-web-cert-")
        self.addCleanup(shutil.rmtree, folder, True)
        cert, key = ws.make_certificate(folder)
        busy = ws.socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        cases = [
            ({"Bind": "0.0.0.0"}, "Bind 0.0.0.0 lets other machines in: set User and Password"),
            ({"Bind": "::", "User": "u", "Password": "p"},
             "the password would cross the network in the clear: set Cert_File and Key_File"),
            ({"Cert_File": cert}, "Cert_File and Key_File go together"),
            ({"User": "u"}, "the User u has no Password"),
            ({"Bind": "camera.example"}, "Bind camera.example is no IP address"),
            ({"Port": "70000"}, "Port 70000 is no port number"),
            ({"Port": busy.getsockname()[1]}, "Address already in use"),
            ({"Cert_File": "/nonexistent.crt", "Key_File": key}, "cannot open /nonexistent.crt"),
            ({"Cert_File": key, "Key_File": cert}, "is not usable PEM"),
        ]
        try:
            for web, said in cases:
                with self.subTest(web=web):
                    settings = dict({"Port": ws.free_port()}, **web)
                    r = ws.Recorder(BINARY, settings, record="continuous")
                    try:
                        r.start(wait_web=False)
                        ws.wait_for(lambda: " web not started: " in r.log(), 20,
                                    message="the refusal")
                        ws.wait_for(lambda: os.path.isdir(os.path.join(r.dest, ws.today_folder())),
                                    20, message="recording")
                        self.assertIn(said, r.log())
                        self.assertEqual(0, r.listening_sockets())
                        self.assertEqual(0, r.stop())
                    finally:
                        r.close()
        finally:
            busy.close()

    def test_off_runs_nothing(self):
        r = ws.Recorder(BINARY, {"Port": 0}, record="continuous")
        try:
            r.start(wait_web=False)
            ws.wait_for(lambda: "camera opened" in r.log(), 20, message="the camera")
            self.assertNotIn(" web ", r.log())
            self.assertEqual(0, r.listening_sockets())
            threads_off = len(os.listdir("/proc/%d/task" % r.process.pid))
            self.assertEqual(0, r.stop())
        finally:
            r.close()
        on = ws.Recorder(BINARY, {"Port": ws.free_port()}, record="continuous")
        try:
            on.start()
            ws.wait_for(lambda: "camera opened" in on.log(), 20, message="the camera")
            self.assertEqual(1, on.listening_sockets())
            # The feed's thread and the server's listening thread, no more.
            self.assertEqual(threads_off + 2, len(os.listdir("/proc/%d/task" % on.process.pid)))
        finally:
            on.close()


class Viewers(unittest.TestCase):
    """Sixteen viewers at most; one that never reads costs no memory and slows no one."""

    @classmethod
    def setUpClass(cls):
        cls.rec = ws.Recorder(BINARY, {"Port": ws.free_port()}, record="continuous",
                              interval=50).start()
        ws.wait_for(lambda: cls.rec.get("/snapshot.jpg")[0] == 200, 20, message="a frame")

    @classmethod
    def tearDownClass(cls):
        code = cls.rec.stop()
        log = cls.rec.log()
        cls.rec.close()
        assert code == 0, log

    def test_live_stream_gives_a_part_per_new_frame(self):
        stream = ws.Stream(self.rec)
        self.assertEqual(200, stream.status)
        self.assertEqual("multipart/x-mixed-replace; boundary=vardenoframe", stream.type)
        parts = [stream.part() for _ in range(6)]
        stream.close()
        for part in parts:
            self.assertEqual((640, 480), Image.open(io.BytesIO(part)).size)
        # The moving test pattern: no two parts in a row alike.
        for a, b in zip(parts, parts[1:]):
            self.assertNotEqual(a, b)

    def viewers(self):
        _, _, body = self.rec.get("/metrics")
        return int(re.search(rb"\nvardeno_live_viewers (\d+)", body).group(1))

    def test_sixteen_viewers_and_the_next_one_waits(self):
        # Viewers of the other tests have left.
        ws.wait_for(lambda: self.viewers() == 0, 10, message="no viewer left")
        streams = [ws.Stream(self.rec) for _ in range(16)]
        try:
            for s in streams:
                self.assertEqual(200, s.status)
                s.part()
            status, _, body = self.rec.get("/live.mjpg")
            self.assertEqual(503, status)
            self.assertIn(b"Too many viewers (16 watch already)", body)
            # The other pages still answer.
            self.assertEqual(200, self.rec.get("/api/status")[0])
            # A viewer that leaves frees its place by the next frame.
            streams.pop().close()
            ws.wait_for(lambda: self.viewers() == 15, 5, message="the viewer to leave")
            streams.append(ws.Stream(self.rec))
            self.assertEqual(200, streams[-1].status)
            streams[-1].part()
        finally:
            for s in streams:
                s.close()
        ws.wait_for(lambda: self.viewers() == 0, 5, message="every viewer to leave")

    def test_a_viewer_that_never_reads(self):
        stalled = ws.socket.create_connection(("127.0.0.1", self.rec.port))
        stalled.setsockopt(ws.socket.SOL_SOCKET, ws.socket.SO_RCVBUF, 4096)
        stalled.sendall(b"GET /live.mjpg HTTP/1.1\r\nHost: x\r\n\r\n")
        try:
            time.sleep(2)
            before = self.rec.rss_kb()
            reader = ws.Stream(self.rec)
            count = 0
            due = time.monotonic() + 8
            while time.monotonic() < due:
                reader.part()
                count += 1
            reader.close()
            after = self.rec.rss_kb()
            # A part every frame for the reader at 50 ms (20 a second), however the
            # other one stalls; and no memory piles up for it.
            self.assertGreater(count, 8 * 10)
            if "ASAN_OPTIONS" in os.environ:
                # AddressSanitizer keeps freed memory in quarantine: resident memory grows
                # with every allocation, so it says nothing of what piles up.
                print("resident memory not compared under AddressSanitizer", file=sys.stderr)
            else:
                self.assertLess(after - before, 8 * 1024, "resident memory grew by %d kB" %
                                (after - before))
        finally:
            stalled.close()

    def test_recording_at_50_ms_with_viewers(self):
        def counts():
            _, _, body = self.rec.get("/metrics")
            return {line.split()[0]: float(line.split()[1]) for line in body.decode().splitlines()
                    if line and not line.startswith("#")}

        streams = [ws.Stream(self.rec) for _ in range(4)]
        stop = threading.Event()
        got = [0] * len(streams)

        def watch(k):
            while not stop.is_set():
                streams[k].part()
                got[k] += 1

        threads = [threading.Thread(target=watch, args=(k,)) for k in range(len(streams))]
        first = counts()
        for t in threads:
            t.start()
        time.sleep(5)
        stop.set()
        for t in threads:
            t.join()
        last = counts()
        for s in streams:
            s.close()
        files = last["vardeno_files_recorded_total"] - first["vardeno_files_recorded_total"]
        ticks = last["vardeno_tick_seconds_count"] - first["vardeno_tick_seconds_count"]
        # About 100 ticks in 5 s; the test camera gives a frame each, recorded and sent
        # as it was saved.
        self.assertGreater(ticks, 60)
        self.assertGreater(files, 50)
        reused = last["vardeno_live_parts_reused_total"] - first["vardeno_live_parts_reused_total"]
        self.assertGreater(reused, files * 0.8)
        for n in got:
            self.assertGreater(n, files * 0.5)


class Uploads(unittest.TestCase):
    """The metrics count what the upload worker did, from a real FTP server."""

    def test_uploads_done_are_counted(self):
        scratch = tempfile.mkdtemp(prefix="vardeno-web-ftp-")
        self.addCleanup(shutil.rmtree, scratch, True)
        os.makedirs(os.path.join(scratch, "root"))
        server = ws.FtpServer(os.path.join(scratch, "root"))
        self.addCleanup(server.close)
        rec = ws.Recorder(BINARY, {"Port": ws.free_port()}, record="continuous", interval=200,
                          jpeg_size=4, ftp=server.address)
        self.addCleanup(rec.close)
        rec.start()

        def metrics():
            _, _, body = rec.get("/metrics")
            return {line.rsplit(" ", 1)[0]: float(line.rsplit(" ", 1)[1])
                    for line in body.decode().splitlines() if line and not line.startswith("#")}

        done = 'vardeno_uploads_total{target="ftp",result="done"}'
        ws.wait_for(lambda: metrics()[done] >= 5, 30, message="five uploads", log=rec.log)
        counted = metrics()
        self.assertEqual(0, rec.stop(), rec.log())
        # Each one counted is on the server under its name.
        uploaded = sum(len([n for n in names if n.endswith(".jpg")])
                       for _, _, names in os.walk(os.path.join(scratch, "root")))
        self.assertGreaterEqual(uploaded, counted[done])
        self.assertEqual(0, counted['vardeno_uploads_total{target="ftp",result="given_up"}'])
        self.assertEqual(0, counted['vardeno_uploads_total{target="ftp",result="failed"}'])


class Window(unittest.TestCase):
    """The window's process serves the same pages as --headless."""

    def test_the_window_serves_the_live_view(self):
        rec = ws.Recorder(BINARY, {"Port": ws.free_port()}, window=True, launch=1)
        try:
            rec.start()
            ws.wait_for(lambda: json.loads(rec.get("/api/status")[2])["state"] == "recording", 20,
                        message="the recording at launch", log=rec.log)
            ws.wait_for(lambda: rec.get("/snapshot.jpg")[0] == 200, 20, message="a frame",
                        log=rec.log)
            stream = ws.Stream(rec)
            self.assertEqual((640, 480), Image.open(io.BytesIO(stream.part())).size)
            stream.close()
            self.assertEqual(200, rec.get("/recordings/%s/" % ws.today_folder())[0])
            self.assertEqual(0, rec.stop(), rec.log())
        finally:
            rec.close()


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    if os.environ.get("VARDENO_WITH_WINDOW") != "1":
        del Window  # a build without the window (the headless preset)
    unittest.main(verbosity=2)
