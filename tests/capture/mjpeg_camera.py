"""An HTTP MJPEG camera on loopback, served the way IP cameras and phone camera
apps do: multipart/x-mixed-replace with the boundary in the header, and a
Content-Type and Content-Length for every part.

Usage: mjpeg_camera.py PORT FPS FRAME.jpg...
Serves the frames in turn, FPS a second, at /video until it is stopped.
"""
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BOUNDARY = "camframe"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path != "/video":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=" + BOUNDARY)
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        frames, period = self.server.frames, self.server.period
        index = 0
        due = time.monotonic()
        try:
            while True:
                frame = frames[index % len(frames)]
                index += 1
                head = "--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % (
                    BOUNDARY, len(frame))
                self.wfile.write(head.encode("ascii") + frame + b"\r\n")
                self.wfile.flush()
                due += period
                time.sleep(max(0.0, due - time.monotonic()))
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    port, fps = int(sys.argv[1]), float(sys.argv[2])
    server = Server(("127.0.0.1", port), Handler)
    server.frames = []
    for name in sys.argv[3:]:
        with open(name, "rb") as f:
            server.frames.append(f.read())
    server.period = 1.0 / fps
    server.serve_forever()


if __name__ == "__main__":
    main()
