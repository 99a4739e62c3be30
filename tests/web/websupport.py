"""What the web view's tests share: a camera on loopback whose picture the test
moves or holds still, and the recorder itself, started headless on a settings
folder of its own with the web view on a free loopback port, stopped by its PID."""
import base64
import http.client
import io
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from PIL import Image, ImageDraw

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
_next_port = os.getpid() * 211 % 12000


def free_port():
    """A loopback port nothing listens on, below the ephemeral range, where no
    outgoing connection of a test beside this one can be given it meanwhile."""
    global _next_port
    for _ in range(12000):
        port = 20000 + _next_port
        _next_port = (_next_port + 1) % 12000
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    raise RuntimeError("no free loopback port")


def jpeg(image):
    out = io.BytesIO()
    image.save(out, "JPEG", quality=85)
    return out.getvalue()


def frame(x):
    """A grey 640x480 picture with a white square at x."""
    image = Image.new("RGB", (640, 480), (90, 90, 90))
    draw = ImageDraw.Draw(image)
    draw.rectangle([x, 180, x + 120, 300], fill=(250, 250, 250))
    draw.rectangle([0, 0, 639, 20], fill=(30, 60, 120))
    return jpeg(image)


class Camera:
    """An HTTP MJPEG camera at 10 frames a second: a still picture, or, while
    `moving` is set, a square that crosses it."""

    def __init__(self, fps=10):
        self.still = frame(40)
        self.moves = [frame(40 + 24 * k) for k in range(20)]
        self.moving = False
        self.period = 1.0 / fps
        camera = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.0"

            def log_message(self, *args):
                pass

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=camframe")
                self.end_headers()
                index = 0
                try:
                    while not camera.stopped:
                        if camera.moving:
                            picture = camera.moves[index % len(camera.moves)]
                            index += 1
                        else:
                            picture = camera.still
                        head = "--camframe\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n"
                        self.wfile.write((head % len(picture)).encode() + picture + b"\r\n")
                        self.wfile.flush()
                        time.sleep(camera.period)
                except (BrokenPipeError, ConnectionResetError):
                    pass

        class Server(ThreadingHTTPServer):
            daemon_threads = True
            allow_reuse_address = True

        self.stopped = False
        self.server = Server(("127.0.0.1", free_port()), Handler)
        self.url = "http://127.0.0.1:%d/video" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.stopped = True
        self.server.shutdown()
        self.server.server_close()


def wait_for(what, timeout, step=0.05, message="condition", log=None):
    """`what()` once it is true; fails after `timeout` seconds, with `log()` when given."""
    due = time.monotonic() + timeout
    while time.monotonic() < due:
        value = what()
        if value:
            return value
        time.sleep(step)
    raise AssertionError("timed out after %.0f s waiting for %s%s" % (
        timeout, message, "; the program's output:\n" + log() if log else ""))


class Recorder:
    """The program, headless, with the web view's settings given."""

    def __init__(self, binary, web=None, record="off", interval=200, source="test",
                 delay_before=0, delay_after=2, jpeg_size=0, window=False, launch=0,
                 ftp=None):
        self.binary = binary
        self.home = tempfile.mkdtemp(prefix="vardeno-web-")
        self.config = os.path.join(self.home, "config")
        self.dest = os.path.join(self.home, "dest")
        os.makedirs(self.config)
        os.makedirs(self.dest)
        self.web = dict(web or {})
        self.port = int(self.web.get("Port", 0))
        self.record = record
        self.source = source
        self.window = window
        lines = ["[integer]",
                 "EDT_Timer_Refresh=%d" % interval,
                 "EDT_Delay_Avant_Rec=%d" % delay_before,
                 "EDT_Delay_Apres_Rec=%d" % delay_after,
                 "EDT_Seuil_Detect=2",
                 "CBX_JPEG_Size=%d" % jpeg_size,
                 "CKB_Use_FTP=%d" % (1 if ftp else 0),
                 "RGP_Rec_Launch=%d" % launch,
                 "[string]",
                 "DED_Dest_Folder=" + self.dest] + (
                     ["EDT_FTP_Server_Name=" + ftp[0], "EDT_FTP_Login=" + ftp[1],
                      "EDT_FTP_Password=" + ftp[2]] if ftp else []) + [
                 "[web]"] + ["%s=%s" % kv for kv in self.web.items()]
        with open(os.path.join(self.config, "datas.ini"), "w") as f:
            f.write("\n".join(lines) + "\n")
        self.log_path = os.path.join(self.home, "log")
        self.process = None
        self.scheme = "https" if self.web.get("Cert_File") else "http"
        self.tls = None

    def start(self, wait_web=True):
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"))
        arguments = [self.binary, "--config", self.config, "--source", self.source]
        if self.window:
            # The window on Qt's offscreen platform: no display needed.
            runtime = os.path.join(self.home, "runtime")
            os.makedirs(runtime, mode=0o700, exist_ok=True)
            env.update(QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime)
        else:
            arguments += ["--headless", "--record", self.record]
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(arguments, stdout=log, stderr=subprocess.STDOUT,
                                            env=env)
        if wait_web:
            wait_for(lambda: self.serving() or self.process.poll() is not None,
                     20, message="the web view to serve")
            if not self.serving():
                raise AssertionError("the web view did not start:\n" + self.log())
        return self

    def serving(self):
        return re.search(r"(^| )web serving the live view at ", self.log(), re.M) is not None

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise AssertionError("the recorder did not stop within 30 s:\n" + self.log())
        return self.process.returncode if self.process else None

    def close(self):
        self.stop()
        shutil.rmtree(self.home, ignore_errors=True)

    def connection(self, timeout=10):
        if self.scheme == "https":
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout,
                                               context=self.tls)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def get(self, path, auth=None, method="GET", headers=None):
        """(status, headers, body) of one request."""
        connection = self.connection()
        try:
            all_headers = dict(headers or {})
            if auth is None and self.web.get("User"):
                auth = (self.web["User"], self.web["Password"])
            if auth:
                token = base64.b64encode(("%s:%s" % auth).encode()).decode()
                all_headers["Authorization"] = "Basic " + token
            connection.request(method, path, headers=all_headers)
            response = connection.getresponse()
            body = response.read()
            return response.status, {k.lower(): v for k, v in response.getheaders()}, body
        finally:
            connection.close()

    def raw(self, request_line):
        """The status of a request sent byte for byte as given (paths http.client refuses)."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(request_line + b"\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            reply = b""
            while b"\r\n" not in reply:
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
        if not reply:
            return None
        return int(reply.split(b" ", 2)[1])

    def rss_kb(self):
        with open("/proc/%d/status" % self.process.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def listening_sockets(self):
        """How many TCP sockets of the process listen."""
        inodes = set()
        for fd in os.listdir("/proc/%d/fd" % self.process.pid):
            try:
                target = os.readlink("/proc/%d/fd/%s" % (self.process.pid, fd))
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
        count = 0
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            with open(table) as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if fields[3] == "0A" and fields[9] in inodes:
                        count += 1
        return count


class FtpServer:
    """Debian's pyftpdlib on a free loopback port, writable by one user."""

    def __init__(self, root):
        self.port = free_port()
        self.root = root
        self.log = open(os.path.join(root, "..", "ftp.log"), "ab")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-m", "pyftpdlib", "--interface", "127.0.0.1", "--port",
             str(self.port), "--write", "--directory", root, "--username", "cam",
             "--password", "secret"], stdout=self.log, stderr=subprocess.STDOUT)

        def accepts():
            with socket.socket() as s:
                return s.connect_ex(("127.0.0.1", self.port)) == 0
        wait_for(lambda: accepts() or self.process.poll() is not None, 20,
                 message="the FTP server")
        if self.process.poll() is not None:
            raise AssertionError("the FTP server (pyftpdlib) did not start")
        self.address = ("127.0.0.1:%d" % self.port, "cam", "secret")

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


class Stream:
    """A viewer of /live.mjpg that reads its parts."""

    def __init__(self, recorder, auth=None):
        self.connection = recorder.connection(timeout=15)
        headers = {}
        if auth is None and recorder.web.get("User"):
            auth = (recorder.web["User"], recorder.web["Password"])
        if auth:
            headers["Authorization"] = "Basic " + base64.b64encode(
                ("%s:%s" % auth).encode()).decode()
        self.connection.request("GET", "/live.mjpg", headers=headers)
        self.response = self.connection.getresponse()
        self.status = self.response.status
        self.type = self.response.getheader("Content-Type", "")

    def part(self):
        """The next part's JPEG bytes."""
        boundary = self.response.readline()
        while boundary.strip() == b"":
            boundary = self.response.readline()
        if boundary.strip() != b"--vardenoframe":
            raise AssertionError("not a part boundary: %r" % boundary)
        length = None
        while True:
            line = self.response.readline().strip()
            if not line:
                break
            name, _, value = line.partition(b":")
            if name.lower() == b"content-length":
                length = int(value)
            elif name.lower() == b"content-type" and value.strip() != b"image/jpeg":
                raise AssertionError("part of type %r" % value)
        data = self.response.read(length)
        self.response.read(2)
        return data

    def close(self):
        self.connection.close()


def today_folder():
    return time.strftime("ZIVUD_%Y_%m_%d")


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1, with its key, made by openssl."""
    cert = os.path.join(folder, "web.crt")
    key = os.path.join(folder, "web.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


def trusting(cert):
    context = ssl.create_default_context(cafile=cert)
    return context
