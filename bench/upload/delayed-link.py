#!/usr/bin/python3
"""A pyftpdlib server behind a slow link, for the upload benchmarks.

The server listens on 127.0.0.2 with a fixed set of passive ports; a relay on
127.0.0.1 forwards the control port and each passive port (same number) to it,
holding every chunk for --delay seconds in each direction and pacing each
direction of each connection to --rate bit/s. Clients see an ordinary server
on localhost: PASV names 127.0.0.2, and clients connect to the control
connection's peer instead (the upload worker always; curl with
--ftp-skip-pasv-ip). Over TLS nothing is rewritten, so FTPS works the same.

Prints the relay's control port on a line of its own once both are ready.
"""
import argparse
import asyncio
import socket
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

SERVER_HOST = "127.0.0.2"
RELAY_HOST = "127.0.0.1"


def free_ports(count):
    """Ports free on both loopback addresses, found at run time."""
    ports, held = [], []
    while len(ports) < count:
        a = socket.socket()
        a.bind((RELAY_HOST, 0))
        port = a.getsockname()[1]
        b = socket.socket()
        try:
            b.bind((SERVER_HOST, port))
        except OSError:
            a.close()
            continue
        held += [a, b]
        ports.append(port)
    for s in held:
        s.close()
    return ports


class TlsData(TLS_DTPHandler):
    """pyftpdlib's poll loop asks before the transfer command arrives and would
    close a data connection still in its handshake (curl starts it at once)."""

    def readable(self):
        return self._ssl_accepting or super().readable()


def start_server(args, control_port, passive):
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    handler = FTPHandler
    if args.cert:
        handler = TLS_FTPHandler
        handler.dtp_handler = TlsData
        handler.certfile = args.cert
        handler.keyfile = args.key
        handler.tls_control_required = True
        handler.tls_data_required = True
    handler.authorizer = authorizer
    handler.passive_ports = passive
    handler.banner = "ready"
    server = FTPServer((SERVER_HOST, control_port), handler)
    server.max_cons = 0
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()


class Pacer:
    """One way of the link, shared by all its connections."""

    def __init__(self, rate):
        self.rate = rate
        self.free_at = 0.0


class Direction:
    """One way of one connection: a delay line, then the link's pacer."""

    def __init__(self, delay, pacer):
        self.delay = delay
        self.pacer = pacer
        self.queue = asyncio.Queue()

    async def read(self, reader):
        while True:
            chunk = await reader.read(16384)
            await self.queue.put((time.monotonic() + self.delay, chunk))
            if not chunk:
                return

    async def write(self, writer):
        while True:
            due, chunk = await self.queue.get()
            if not chunk:
                try:
                    writer.write_eof()
                except OSError:
                    pass
                return
            # The link sends one chunk after the other at its rate.
            pacer = self.pacer
            pacer.free_at = max(due, pacer.free_at) + len(chunk) * 8 / pacer.rate
            wait = pacer.free_at - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(chunk)
            await writer.drain()


async def relay(args, client_reader, client_writer, port):
    try:
        server_reader, server_writer = await asyncio.open_connection(SERVER_HOST, port)
    except OSError:
        client_writer.close()
        return
    up = Direction(args.delay, args.up)
    down = Direction(args.delay, args.down)
    tasks = [
        asyncio.create_task(up.read(client_reader)),
        asyncio.create_task(up.write(server_writer)),
        asyncio.create_task(down.read(server_reader)),
        asyncio.create_task(down.write(client_writer)),
    ]
    try:
        await asyncio.gather(*tasks)
    except (OSError, asyncio.IncompleteReadError):
        pass
    finally:
        for t in tasks:
            t.cancel()
        for w in (server_writer, client_writer):
            w.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", default="u")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--delay", type=float, default=0.025, help="seconds each way")
    parser.add_argument("--rate", type=float, default=20e6, help="bit/s each way")
    parser.add_argument("--passive", type=int, default=24)
    args = parser.parse_args()

    args.up, args.down = Pacer(args.rate), Pacer(args.rate)
    control, *passive = free_ports(args.passive + 1)
    start_server(args, control, passive)
    servers = []
    for port in [control] + passive:
        servers.append(
            await asyncio.start_server(
                lambda r, w, p=port: relay(args, r, w, p), RELAY_HOST, port))
    print(control, flush=True)
    await asyncio.gather(*(s.serve_forever() for s in servers))


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
