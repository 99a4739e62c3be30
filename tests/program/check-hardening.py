#!/usr/bin/python3
"""The real program against faults from outside: a full settings disk, hostile settings and
journal rows, terminal escapes in paths, a replaced lock file, and what the log says.

Each check runs the program headless with the test camera and, where it uploads, a loopback
FTP server (pyftpdlib, in this process, on a free port) that notes every command it gets.

The full-disk check mounts a small tmpfs as the settings folder: that needs root, which this
test has here and in CI. It fails (it does not skip) when the mount cannot be made.

Usage: check-hardening.py PROGRAM [CHECK...]
"""

import os
import re
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

PROGRAM = None
NAME = re.compile(r"^I_\d\d_\d\d_\d\d__\d+(_\d+)?\.jpg$")


class Server:
    """A loopback FTP server with user cam/secret, in a process of its own (this script
    with --serve) stopped by its PID; commands() is every line it got."""

    def __init__(self, root):
        self.root = root
        self.log = root + ".commands"
        port_file = root + ".port"
        self.process = subprocess.Popen(
            [sys.executable, __file__, "--serve", root, port_file, self.log],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 30
        while not os.path.exists(port_file) and time.monotonic() < deadline:
            time.sleep(0.05)
        expect(os.path.exists(port_file), "the FTP server did not start")
        with open(port_file) as f:
            self.port = int(f.read())

    def address(self):
        return "127.0.0.1:%d" % self.port

    def commands(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()

    def forget_commands(self):
        open(self.log, "w").close()

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


def serve(root, port_file, log):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import ThreadedFTPServer

    authorizer = DummyAuthorizer()
    authorizer.add_user("cam", "secret", root, perm="elradfmwMT")

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            with open(log, "a", encoding="utf-8", errors="replace") as f:
                f.write(line.replace("\n", " ") + "\n")
            return super().pre_process_command(line, cmd, arg)

    Handler.authorizer = authorizer
    server = ThreadedFTPServer(("127.0.0.1", 0), Handler)
    open(log, "w").close()
    with open(port_file + ".part", "w") as f:
        f.write(str(server.socket.getsockname()[1]))
    os.rename(port_file + ".part", port_file)
    server.serve_forever()


def write_settings(config, dest, integers="", strings=""):
    with open(os.path.join(config, "datas.ini"), "w") as ini:
        ini.write("[integer]\nEDT_Timer_Refresh=100\nCBX_JPEG_Size=4\n" + integers +
                  "[string]\nDED_Dest_Folder=" + dest + "\n" + strings)


def ftp_strings(host):
    return ("EDT_FTP_Server_Name=%s\nEDT_FTP_Login=cam\nEDT_FTP_Password=secret\n" % host)


def environment():
    env = dict(os.environ)
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "JOURNAL_STREAM"):
        env.pop(name, None)
    return env


def start(config, *extra):
    return subprocess.Popen(
        [PROGRAM, "--headless", "--config", config, "--source", "test", *extra],
        env=environment(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def run(config, seconds, *extra):
    """A whole run of `seconds`; its exit code, standard output and error as text."""
    program = start(config, "--duration", str(seconds), *extra)
    out, err = program.communicate(timeout=60 + seconds)
    return program.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


def recordings(dest):
    found = []
    for folder, _, names in os.walk(dest):
        found += [os.path.join(folder, n) for n in names if NAME.match(n)]
    return sorted(found)


def waiting_rows(config):
    path = os.path.join(config, "uploads.db")
    if not os.path.exists(path):
        return set()
    with sqlite3.connect(path) as db:
        return {row[0] for row in
                db.execute("SELECT local_path FROM entries WHERE state = 'waiting'")}


def on_server(server_root, dest, path):
    """Whether the recording at `path` is on the server, whole, under its flat folder."""
    relative = os.path.relpath(path, dest).split(os.sep)
    remote = os.path.join(server_root, "_".join(relative[:-1]), relative[-1])
    if not os.path.exists(remote):
        return False
    with open(remote, "rb") as sent, open(path, "rb") as local:
        return sent.read() == local.read()


class Failed(Exception):
    pass


def expect(condition, what):
    if not condition:
        raise Failed(what)


def wait_for(program, text, seconds=30):
    """Reads standard output until `text` shows (the pipe is left readable)."""
    seen = b""
    deadline = time.monotonic() + seconds
    os.set_blocking(program.stdout.fileno(), False)
    while time.monotonic() < deadline and text.encode() not in seen:
        chunk = program.stdout.read()
        if chunk:
            seen += chunk
        elif program.poll() is not None:
            break
        else:
            time.sleep(0.05)
    return seen.decode("utf-8", "replace")


def check_full_settings_disk(work):
    """Runs killed again and again while the settings folder's disk was full for a while
    and then freed: every recording on the disk is on the server or waiting in the
    journal, and a last run sends them all."""
    config = os.path.join(work, "config")
    dest = os.path.join(work, "rec")
    root = os.path.join(work, "server")
    for folder in (config, dest, root):
        os.mkdir(folder)
    # Root may mount file systems: here and in CI this test runs as root.
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=4m", "tmpfs", config],
                             capture_output=True, text=True)
    expect(mounted.returncode == 0,
           "cannot mount a tmpfs as the settings folder (this test needs root): " +
           mounted.stderr.strip())
    server = Server(root)
    try:
        for reachable in (False, True, False, True):
            host = server.address() if reachable else "127.0.0.1:1"
            write_settings(config, dest, "CKB_Use_FTP=1\n", ftp_strings(host))
            program = start(config, "--record", "continuous")
            wait_for(program, " file ")
            filler = os.path.join(config, "filler")
            subprocess.run(["dd", "if=/dev/zero", "of=" + filler, "bs=64k"],
                           capture_output=True)
            time.sleep(2.5)
            os.remove(filler)
            time.sleep(2.5)
            program.send_signal(signal.SIGKILL)
            program.wait(timeout=10)
        files = recordings(dest)
        rows = waiting_rows(config)
        lost = [f for f in files if f not in rows and not on_server(root, dest, f)]
        print("full settings disk: %d files on disk, %d waiting, %d on the server, %d neither" %
              (len(files), len(rows & set(files)),
               sum(1 for f in files if on_server(root, dest, f)), len(lost)))
        expect(len(files) >= 20, "too few recordings: %d" % len(files))
        expect(not lost, "%d recordings neither sent nor waiting, such as %s" %
               (len(lost), lost[:3]))
        # A last run that only uploads sends what was left.
        write_settings(config, dest, "CKB_Use_FTP=1\n", ftp_strings(server.address()))
        program = start(config, "--record", "off")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and not all(on_server(root, dest, f) for f in files):
            time.sleep(0.2)
        program.send_signal(signal.SIGTERM)
        program.wait(timeout=30)
        unsent = [f for f in files if not on_server(root, dest, f)]
        expect(not unsent, "%d recordings not sent by the last run" % len(unsent))
    finally:
        server.close()
        subprocess.run(["umount", "-l", config])


def check_names(work):
    """A file name that leaves the destination is refused and the default used; journal
    rows naming files elsewhere or remote names that are not plain are never sent."""
    config = os.path.join(work, "config")
    dest = os.path.join(work, "a", "b", "rec")
    root = os.path.join(work, "server")
    for folder in (config, dest, root):
        os.makedirs(folder)
    server = Server(root)
    try:
        write_settings(config, dest, "CKB_Use_FTP=1\nCKB_Use_Same_File_Name=1\n",
                       ftp_strings(server.address()) + "EDT_File_Name=../../escaped\n")
        code, out, err = run(config, 3, "--record", "continuous")
        expect(code == 0, "the run failed: " + err)
        expect('the file name "../../escaped" is refused: it holds a folder separator; '
               'Img_.jpg is used' in err, "no refusal said: " + err)
        expect(not os.path.exists(os.path.join(work, "a", "escaped.jpg")),
               "a file was written two levels above the destination")
        expect(os.path.exists(os.path.join(dest, "Img_.jpg")), "the default name was not used")
        sent = [c for c in server.commands() if c.split(" ", 1)[0] in ("STOR", "RNFR", "RNTO")]
        expect(sent and all("escaped" not in c for c in sent), "sent: %s" % sent[-3:])

        # Hand-made rows: a file outside the destination, remote names with a separator
        # and with a terminal escape, and one good row after them.
        day = os.path.join(dest, "ZIVUD_2026_12_21")
        os.makedirs(day)
        good = os.path.join(day, "I_10_00_00__00001.jpg")
        with open(good, "wb") as f:
            f.write(b"\xff\xd8 picture \xff\xd9")
        with open(os.path.join(day, "x.jpg"), "wb") as f:
            f.write(b"secret")
        server.forget_commands()
        with sqlite3.connect(os.path.join(config, "uploads.db")) as db:
            db.executemany(
                "INSERT INTO entries (local_path, remote_name, day_folder, recorded_at) "
                "VALUES (?, ?, ?, 0)",
                [("/etc/passwd", "passwd", ""),
                 (os.path.join(day, "x.jpg"), "../x.jpg", "ZIVUD_2026_12_21/"),
                 (os.path.join(day, "x.jpg"), "\x1b[2Jx.jpg", "ZIVUD_2026_12_21/"),
                 (os.path.join(dest, "..", "..", "..", "x.jpg"), "x.jpg", ""),
                 (good, "I_10_00_00__00001.jpg", "ZIVUD_2026_12_21/")])
        write_settings(config, dest, "CKB_Use_FTP=1\n", ftp_strings(server.address()))
        code, out, err = run(config, 3, "--record", "off")
        sent = [c for c in server.commands() if c.split(" ", 1)[0] in ("STOR", "RNTO")]
        expect(any("I_10_00_00__00001.jpg" in c for c in sent), "the good row was not sent")
        expect(all("passwd" not in c and "x.jpg" not in c and "\x1b" not in c for c in sent),
               "a bad row was sent: %s" % sent)
        expect("is not a recording" in err, "no bad row given up: " + err)
        expect(waiting_rows(config) == set(), "rows left: %s" % waiting_rows(config))
    finally:
        server.close()


def check_escapes(work):
    """A destination holding a terminal escape is printed escaped, in every line."""
    config = os.path.join(work, "config")
    dest = os.path.join(work, "rec\x1b[31mred")
    os.mkdir(config)
    write_settings(config, dest)
    code, out, err = run(config, 2, "--record", "continuous")
    expect(code == 0, "the run failed: " + err)
    expect("\x1b" not in out and "\x1b" not in err, "a raw escape was printed")
    expect(" into " + work + "/rec\\x1b[31mred/" in out, "the start line: " + out[:300])
    expect(re.search(r" file .*/rec\\x1b\[31mred/ZIVUD_", out), "no escaped file line: " + out)


def check_lock(work):
    """A lock file removed and written anew while a recorder runs keeps a second one out."""
    config = os.path.join(work, "config")
    dest = os.path.join(work, "rec")
    os.mkdir(config)
    write_settings(config, dest)
    first = start(config, "--record", "off")
    try:
        wait_for(first, " start ")
        lock = os.path.join(config, "vardeno.lock")
        os.remove(lock)
        with open(lock, "w") as f:
            f.write("")
        code, out, err = run(config, 2, "--record", "off")
        expect(code == 2 and "another recorder" in err,
               "a second recorder started (exit %d): %s" % (code, err))
    finally:
        first.send_signal(signal.SIGTERM)
        first.wait(timeout=30)


def check_log_words(work):
    """Uploads are said once the server has them; files removed before their upload are
    said to be missing, not refused by a server that refused nothing."""
    config = os.path.join(work, "config")
    dest = os.path.join(work, "rec")
    root = os.path.join(work, "server")
    for folder in (config, root):
        os.mkdir(folder)
    server = Server(root)
    try:
        # A backlog, then its files removed.
        write_settings(config, dest, "CKB_Use_FTP=1\n", ftp_strings("127.0.0.1:1"))
        run(config, 2, "--record", "continuous")
        expect(len(waiting_rows(config)) >= 5, "no backlog was left")
        for path in recordings(dest):
            os.remove(path)
        write_settings(config, dest, "CKB_Use_FTP=1\n", ftp_strings(server.address()))
        code, out, err = run(config, 4, "--record", "continuous")
        expect(code == 0, "the run failed: " + err)
        expect(re.search(r"Given up on I_\S+: cannot open local file \S+: it is missing", err),
               "no missing file said: " + err)
        expect("the server takes files again" not in out, "a refusal was said: " + out)
        expect("sending again after giving up" in out, "no end of the give-ups: " + out)
        uploaded = re.findall(r" upload uploaded (I_\S+\.jpg)$", out, re.MULTILINE)
        expect(uploaded, "no uploaded line: " + out)
        expect(not re.search(r" upload I_", out), "a send's start was said as an upload")
        renamed = {c.split(" ", 1)[1] for c in server.commands() if c.startswith("RNTO ")}
        expect(set(uploaded) <= renamed, "said uploaded before the server had it")
    finally:
        server.close()


CHECKS = {
    "full-settings-disk": check_full_settings_disk,
    "names": check_names,
    "escapes": check_escapes,
    "lock": check_lock,
    "log-words": check_log_words,
}


def main():
    global PROGRAM
    if sys.argv[1] == "--serve":
        serve(*sys.argv[2:5])
        return 0
    PROGRAM = sys.argv[1]
    chosen = sys.argv[2:] or list(CHECKS)
    failures = 0
    for name in chosen:
        with tempfile.TemporaryDirectory() as work:
            began = time.monotonic()
            try:
                CHECKS[name](work)
                print("ok   %s (%.1f s)" % (name, time.monotonic() - began))
            except Failed as e:
                failures += 1
                print("FAIL %s: %s" % (name, e))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
