#!/usr/bin/python3
"""What a power cut can leave of a recording, read off the system calls of a real run.

The program records the test pattern for a few seconds under strace. A file survives a
power cut whole only if its bytes reached the disk before it got its name, and the
upload journal knows it only if the journal's entry reached the disk before that too.
So for every recording renamed into place this checks, in the order the kernel saw:
  - an fsync or fdatasync of the temporary file before its rename;
  - an fsync of the journal's write-ahead log after the file was written and before the
    rename (the entry is durable);
  - an fsync of the file's folder after the rename (the name itself is durable);
  - no fsync at all on the thread that runs the frame tick (the main thread).

Usage: check-flush-order.py PROGRAM
Exit 77 (skipped) when this machine does not let strace trace a program.
"""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

SKIPPED = 77


def main():
    program = sys.argv[1]
    if subprocess.run(["strace", "-o", os.devnull, "true"], capture_output=True).returncode != 0:
        print("strace cannot trace here: skipped")
        return SKIPPED
    with tempfile.TemporaryDirectory() as work:
        config = os.path.join(work, "config")
        rec = os.path.join(work, "rec")
        os.mkdir(config)
        with open(os.path.join(config, "datas.ini"), "w") as ini:
            ini.write("[integer]\nEDT_Timer_Refresh=50\nCBX_JPEG_Size=4\n"
                      "[string]\nDED_Dest_Folder=" + rec + "\n")
        trace = os.path.join(work, "trace")
        env = dict(os.environ)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        run = subprocess.Popen(
            ["strace", "-f", "-qq", "-y", "-tt", "-o", trace,
             "-e", "trace=openat,fsync,fdatasync,rename,renameat,renameat2,pwrite64,write",
             program, "--headless", "--config", config, "--source", "test",
             "--record", "continuous"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and count_files(rec) < 20:
            time.sleep(0.1)
        # The program, not strace, is told to close: strace's first line is its own.
        with open(trace) as lines:
            os.kill(int(lines.readline().split()[0]), signal.SIGTERM)
        try:
            _, err = run.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            run.kill()
            print("the program did not close")
            return 1
        if run.returncode != 0:
            print("the program failed:", err)
            return 1
        return check(trace, rec)


def count_files(rec):
    total = 0
    for _, _, names in os.walk(rec):
        total += sum(1 for n in names if n.endswith(".jpg"))
    return total


LINE = re.compile(r"^(\d+) +\S+ (\w+)\((.*)\) += (-?\d+)")
# A call another thread's call interrupted in the trace: its start, then its end.
UNFINISHED = re.compile(r"^(\d+) +\S+ (\w+)\((.*) <unfinished \.\.\.>$")
RESUMED = re.compile(r"^(\d+) +\S+ <\.\.\. (\w+) resumed>(.*)\) += (-?\d+)")


def calls(trace):
    """(pid, call, arguments) of each call that succeeded, in the order they ended."""
    started = {}
    with open(trace) as lines:
        for line in lines:
            line = line.rstrip("\n")
            match = UNFINISHED.match(line)
            if match:
                started[int(match.group(1))] = match.group(3)
                continue
            match = RESUMED.match(line)
            if match:
                pid = int(match.group(1))
                args = started.pop(pid, "") + match.group(3)
                if int(match.group(4)) >= 0:
                    yield pid, match.group(2), args
                continue
            match = LINE.match(line)
            if match and int(match.group(4)) >= 0:
                yield int(match.group(1)), match.group(2), match.group(3)


FD_PATH = re.compile(r"^-?\d+<([^>]*)>")


def check(trace, rec):
    main_pid = None       # the program's first thread, which runs the frame tick
    flushed = set()       # temporary files flushed so far
    wal_flushes = 0       # fsyncs of the journal's log so far
    wal_at_write = {}     # temporary file -> log flushes when it was first written
    renamed = []          # (index of the rename, final path)
    folder_flushes = []   # (index of the flush, folder)
    problems = []
    for index, (pid, call, args) in enumerate(calls(trace)):
        main_pid = pid if main_pid is None else main_pid
        if call in ("fsync", "fdatasync"):
            path = FD_PATH.match(args)
            path = path.group(1) if path else ""
            if pid == main_pid and path.startswith(rec):
                problems.append("the frame tick flushed " + path)
            if path.endswith("uploads.db-wal"):
                wal_flushes += 1
            elif path.endswith(".tmp"):
                flushed.add(path)
            elif path.startswith(rec):
                folder_flushes.append((index, path.rstrip("/")))
        elif call in ("write", "pwrite64"):
            path = FD_PATH.match(args)
            if path and path.group(1).endswith(".tmp"):
                wal_at_write.setdefault(path.group(1), wal_flushes)
        elif call.startswith("rename"):
            paths = re.findall(r'"([^"]*)"', args)
            if len(paths) != 2 or not paths[1].endswith(".jpg") or not paths[0].endswith(".tmp"):
                continue
            source, target = paths
            # With -y the names are as given; the temporary file sits beside its target.
            source = os.path.join(os.path.dirname(target), os.path.basename(source))
            if source not in flushed:
                problems.append(target + " was named before its bytes were flushed")
            if wal_flushes <= wal_at_write.get(source, wal_flushes):
                problems.append(target + " was named before its journal entry was flushed")
            renamed.append((index, target))
    if len(renamed) < 10:
        problems.append("only %d files were named" % len(renamed))
    for index, target in renamed:
        folder = os.path.dirname(target)
        if not any(at > index and path == folder for at, path in folder_flushes):
            problems.append(target + ": its folder was not flushed after the rename")
    for problem in problems[:20]:
        print(problem)
    print("%d files named, %d problems" % (len(renamed), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
