#!/usr/bin/python3
"""A private single-node Ceph cluster with an S3 gateway on loopback, for the tests.

    /usr/bin/python3 ceph_store.py SCRATCH_FOLDER

Makes SCRATCH_FOLDER (it must not exist) with its own ceph.conf and keyring (never
/etc/ceph), starts one monitor, one OSD on memstore and radosgw on 127.0.0.1 on free
ports, makes an S3 user, and prints one line:

    ready <endpoint> <access key> <secret key>

or `failed <reason>` (the tail of each daemon's log on standard error), and exits 1. Then it
takes commands on standard input, one a line, and answers each with `ok ...` or
`failed <reason>`:

    bucket NAME                 make a bucket
    list BUCKET PREFIX          `ok N` and then N lines: key, size (boto3 lists)
    get BUCKET KEY PATH         the object's bytes into PATH: `ok <content type> <recorded-at>`
    delete BUCKET PREFIX        every object under PREFIX removed: `ok N`
    stop-gateway                radosgw killed, its port closed
    start-gateway               radosgw started again and answering

At the end of its input (the test process ended, however it ended) it stops every
daemon by its PID and removes the folder. The daemons die with this process, too
(PR_SET_PDEATHSIG), so a killed fixture leaves no cluster behind.
"""

import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import urllib.request
import uuid

ACCESS_KEY = "VARDENOTESTKEY000001"
SECRET_KEY = "vardeno-test-secret-0000000000000000000000"

libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1


def die_with_parent():
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Failed(Exception):
    pass


def port_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def port_accepts(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


def free_ports(count, start):
    """`count` free loopback ports below the ephemeral range, from a place of this process's own."""
    found, port = [], start
    while len(found) < count:
        if port_free(port):
            found.append(port)
        port = 20000 + (port - 20000 + 1) % 12000
    return found


class Cluster:
    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.conf = os.path.join(self.folder, "ceph.conf")
        self.keyring = os.path.join(self.folder, "keyring")
        self.logs = os.path.join(self.folder, "log")
        self.daemons = {}  # name -> Popen, in start order
        base = 20000 + (os.getpid() * 37) % 11000
        self.mon_port, self.s3_port = free_ports(2, base)
        # The OSD binds four ports of this range itself, skipping those in use.
        self.ms_first = 20000 + (os.getpid() * 53 + 5000) % 11800
        self.endpoint = f"http://127.0.0.1:{self.s3_port}"

    # ---- running things

    def log_tail(self, lines=6):
        text = []
        for name in sorted(os.listdir(self.logs)) if os.path.isdir(self.logs) else []:
            path = os.path.join(self.logs, name)
            if os.path.getsize(path) == 0:
                continue
            with open(path, errors="replace") as f:
                tail = f.readlines()[-lines:]
            text.append(f"== {name}")
            text.extend(line.rstrip("\n") for line in tail)
        return "\n".join(text)

    def run(self, args, what, timeout=30):
        """Runs a tool to its end within `timeout` seconds; its output goes to the log folder."""
        with open(os.path.join(self.logs, what + ".out"), "ab") as out:
            try:
                done = subprocess.run(args, stdout=out, stderr=subprocess.STDOUT, timeout=timeout,
                                      preexec_fn=die_with_parent)
            except subprocess.TimeoutExpired:
                raise Failed(f"{what} took more than {timeout} s")
        if done.returncode != 0:
            raise Failed(f"{what} failed with exit code {done.returncode}")

    def ceph(self, *args, timeout=15):
        done = subprocess.run(["ceph", "-c", self.conf, "--connect-timeout", "10", *args],
                              capture_output=True, text=True, timeout=timeout,
                              preexec_fn=die_with_parent)
        if done.returncode != 0:
            raise Failed("ceph " + " ".join(args) + ": " + done.stderr.strip()[-300:])
        return done.stdout

    def start(self, name, args):
        out = open(os.path.join(self.logs, name + ".out"), "ab")
        self.daemons[name] = subprocess.Popen([*args, "-f"], stdout=out, stderr=subprocess.STDOUT,
                                              stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)
        out.close()

    def wait_for(self, what, seconds, check):
        """Polls `check` until it holds; fails at the deadline or at once when a daemon died."""
        end = time.monotonic() + seconds
        while True:
            try:
                if check():
                    return
            except (Failed, OSError, subprocess.TimeoutExpired):
                pass
            for name, process in self.daemons.items():
                if process.poll() is not None:
                    # Ceph's daemons exit with an errno value.
                    code = process.returncode
                    reason = f" ({os.strerror(code)})" if 0 < code < 256 else ""
                    raise Failed(f"{name} (pid {process.pid}) exited with {code}{reason} "
                                 f"while waiting for {what}")
            if time.monotonic() > end:
                raise Failed(f"timed out after {seconds} s waiting for {what}")
            time.sleep(0.1)

    def stop(self, name, grace=1.0):
        process = self.daemons.pop(name, None)
        if process is None or process.poll() is not None:
            return
        # memstore keeps nothing worth a clean stop, and radosgw takes seconds to stop politely.
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(grace)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()

    # ---- the cluster

    def write_conf(self, fsid):
        with open(self.conf, "w") as f:
            f.write(f"""[global]
fsid = {fsid}
mon_host = v2:127.0.0.1:{self.mon_port}
public_addr = 127.0.0.1
public_network = 127.0.0.0/8
ms_bind_msgr1 = false
ms_bind_port_min = {self.ms_first}
ms_bind_port_max = {self.ms_first + 199}
keyring = {self.keyring}
log_file = {self.logs}/$name.log
mon_cluster_log_file = {self.logs}/cluster.log
run_dir = {self.folder}/run
admin_socket = {self.folder}/run/$name.asok
pid_file = {self.folder}/run/$name.pid
crash_dir = {self.folder}/crash
mon_data = {self.folder}/$name
osd_data = {self.folder}/$name
# memstore by name: an unknown store name would silently become bluestore.
osd_objectstore = memstore
memstore_device_bytes = 1073741824
osd_memory_target = 939524096
osd_pool_default_size = 1
osd_pool_default_min_size = 1
mon_allow_pool_size_one = true
osd_pool_default_pg_num = 8
osd_pool_default_pgp_num = 8
osd_pool_default_pg_autoscale_mode = off
osd_crush_chooseleaf_type = 0
mon_warn_on_pool_no_redundancy = false
# A map change every 50 ms instead of every second: the gateway makes its pools at first start.
paxos_propose_interval = 0.05
paxos_min_wait = 0.01
# The monitor refuses to start below 5 % free on its data's file system; this cluster keeps a few MB there.
mon_data_avail_crit = 0
[client.rgw.gw]
rgw_frontends = beast endpoint=127.0.0.1:{self.s3_port}
rgw_dns_name = localhost
rgw_thread_pool_size = 64
""")

    def up(self):
        for sub in ("log", "run", "crash", "mon.a", "osd.0"):
            os.makedirs(os.path.join(self.folder, sub))
        fsid, osd_uuid = str(uuid.uuid4()), str(uuid.uuid4())
        self.write_conf(fsid)
        # One keyring for every entity; the monitor's mkfs takes all of it into its database.
        tool = ["ceph-authtool", self.keyring]
        self.run([*tool, "--create-keyring", "--gen-key", "-n", "mon.", "--cap", "mon", "allow *"],
                 "keyring")
        for entity, caps in (
            ("client.admin", ["mon", "allow *", "osd", "allow *", "mgr", "allow *"]),
            ("osd.0", ["mon", "allow profile osd", "mgr", "allow profile osd", "osd", "allow *"]),
            ("client.rgw.gw", ["mon", "allow rw", "osd", "allow rwx", "mgr", "allow rw"]),
        ):
            capargs = []
            for i in range(0, len(caps), 2):
                capargs += ["--cap", caps[i], caps[i + 1]]
            self.run([*tool, "--gen-key", "-n", entity, *capargs], "keyring")
        monmap = os.path.join(self.folder, "monmap")
        self.run(["monmaptool", "--create", "--fsid", fsid, "--addv", "a",
                  f"[v2:127.0.0.1:{self.mon_port}]", monmap], "monmap")
        self.run(["ceph-mon", "-c", self.conf, "-i", "a", "--mkfs", "--monmap", monmap,
                  "--keyring", self.keyring], "mkfs-mon")
        self.start("mon", ["ceph-mon", "-c", self.conf, "-i", "a"])
        self.wait_for("the monitor", 30, lambda: self.ceph("mon", "stat") is not None)
        osd_id = self.ceph("osd", "new", osd_uuid).strip()
        if osd_id != "0":
            raise Failed(f"ceph osd new gave id {osd_id!r}, not 0")
        self.run(["ceph-osd", "-c", self.conf, "-i", "0", "--mkfs", "--osd-uuid", osd_uuid],
                 "mkfs-osd", timeout=60)
        self.start("osd", ["ceph-osd", "-c", self.conf, "-i", "0"])
        self.wait_for("osd.0 up", 60,
                      lambda: any(l.startswith("osd.0 up") for l in self.ceph("osd", "dump").splitlines()))
        self.start_gateway()
        self.run(["radosgw-admin", "-c", self.conf, "user", "create", "--uid=vardeno",
                  "--display-name=vardeno", f"--access-key={ACCESS_KEY}",
                  f"--secret-key={SECRET_KEY}"], "user-create")
        import boto3
        import botocore.config
        self.s3 = boto3.client(
            "s3", endpoint_url=self.endpoint, region_name="us-east-1",
            aws_access_key_id=ACCESS_KEY, aws_secret_access_key=SECRET_KEY,
            config=botocore.config.Config(s3={"addressing_style": "path"},
                                          retries={"max_attempts": 1},
                                          connect_timeout=5, read_timeout=30))
        # The gateway reads the new user through its metadata cache: the first request may miss it.
        self.wait_for("the S3 user", 20, lambda: self.s3.list_buckets() is not None)

    def gateway_answers(self):
        try:
            urllib.request.urlopen(self.endpoint + "/", timeout=2).read()
        except urllib.error.HTTPError:
            pass  # any HTTP answer: it is up
        return True

    def start_gateway(self):
        self.start("rgw", ["radosgw", "-c", self.conf, "-n", "client.rgw.gw"])
        self.wait_for(f"radosgw on {self.endpoint}", 60, self.gateway_answers)

    def stop_gateway(self):
        process = self.daemons.pop("rgw", None)
        if process is not None:
            process.kill()
            process.wait()
        end = time.monotonic() + 10
        while port_accepts(self.s3_port):
            if time.monotonic() > end:
                raise Failed(f"port {self.s3_port} still taken after the gateway ended")
            time.sleep(0.05)

    def down(self):
        for name in reversed(list(self.daemons)):
            self.stop(name)
        shutil.rmtree(self.folder, ignore_errors=True)

    # ---- the commands of a test

    def command(self, words):
        if words[0] == "bucket" and len(words) == 2:
            self.s3.create_bucket(Bucket=words[1])
            return "ok"
        if words[0] == "list" and len(words) in (2, 3):
            prefix = words[2] if len(words) == 3 else ""
            lines = []
            for page in self.s3.get_paginator("list_objects_v2").paginate(Bucket=words[1],
                                                                         Prefix=prefix):
                lines += [f"{o['Key']}\t{o['Size']}" for o in page.get("Contents", [])]
            return "\n".join([f"ok {len(lines)}", *lines])
        if words[0] == "get" and len(words) == 4:
            got = self.s3.get_object(Bucket=words[1], Key=words[2])
            with open(words[3], "wb") as f:
                f.write(got["Body"].read())
            recorded = got.get("Metadata", {}).get("recorded-at", "-")
            return f"ok {got.get('ContentType', '-')} {recorded}"
        if words[0] == "delete" and len(words) == 3:
            removed = 0
            for page in self.s3.get_paginator("list_objects_v2").paginate(Bucket=words[1],
                                                                         Prefix=words[2]):
                keys = [{"Key": o["Key"]} for o in page.get("Contents", [])]
                if keys:
                    self.s3.delete_objects(Bucket=words[1], Delete={"Objects": keys, "Quiet": True})
                    removed += len(keys)
            return f"ok {removed}"
        if words == ["stop-gateway"]:
            self.stop_gateway()
            return "ok"
        if words == ["start-gateway"]:
            self.start_gateway()
            return "ok"
        raise Failed("unknown command: " + " ".join(words))


def main():
    if len(sys.argv) != 2:
        print("usage: ceph_store.py SCRATCH_FOLDER", file=sys.stderr)
        return 2
    folder = sys.argv[1]
    if os.path.exists(folder):
        print(f"failed {folder} exists already", flush=True)
        return 1
    # A hang-up or termination ends the input loop's read; the cleanup below still runs.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    cluster = Cluster(folder)
    try:
        cluster.up()
        print(f"ready {cluster.endpoint} {ACCESS_KEY} {SECRET_KEY}", flush=True)
        for line in sys.stdin:
            words = line.split()
            if not words:
                continue
            try:
                answer = cluster.command(words)
            except Exception as e:  # every failure is the test's answer, and the fixture goes on
                answer = "failed " + " ".join(str(e).split())
                if isinstance(e, Failed):
                    print(cluster.log_tail(), file=sys.stderr, flush=True)
            print(answer, flush=True)
        return 0
    except Exception as e:  # a missing tool or module as much as a daemon that died
        print(f"failed {type(e).__name__ if not isinstance(e, Failed) else ''} "
              f"{' '.join(str(e).split())}".replace("failed  ", "failed "), flush=True)
        print(cluster.log_tail(), file=sys.stderr, flush=True)
        return 1
    finally:
        cluster.down()


if __name__ == "__main__":
    sys.exit(main())
