#!/usr/bin/env python3
"""A whois server for the tests (RFC 3912): one query line per connection, the answer, then
close. Listens on ADDRESS at each PORT given; the first port is the "first" server, the
second the "second", the rest only take part in the referral chain. Answers by query:

  normal.test   a plain answer of a few lines (LF and CR LF endings)
  refer.test    first: a "refer:" to the second; second: its own answer
  whoisref.test first: a "whois:" line to the second; second: its own answer
  loop.test     first refers to second, second back to first
  chain.test    each port refers to the next one (more referrals than are followed)
  flood.test    2 MiB of lines, more than an answer may hold
  latin1.test   lines with Latin-1 bytes that are not UTF-8, and one in UTF-8
  binary.test   a line with control bytes
  silent.test   nothing at all, the connection kept open (30 s at most)
  anything else "No match" and the query
Stops on SIGTERM or when killed; every connection is bounded in time.
"""
import socket
import socketserver
import sys
import threading
import time

ADDRESS = sys.argv[1]
PORTS = [int(p) for p in sys.argv[2:]]


def server_text(port):
    return ADDRESS if port == 43 else "%s:%d" % (ADDRESS, port)


def answer(query, port):
    index = PORTS.index(port)
    first, second = PORTS[0], PORTS[1]
    if query == "normal.test":
        return b"% Lab whois server\n\ndomain:       normal.test\r\nstatus:       active\nnserver:      ns.normal.test\n"
    if query in ("refer.test", "whoisref.test"):
        if port == first:
            key = b"refer:" if query == "refer.test" else b"whois:"
            return b"% IANA-like answer\n" + key + b"        " + server_text(second).encode() + b"\n\ndomain:       TEST\n"
        return b"% Second server\ndomain:       " + query.encode() + b"\nregistrar:    Lab Registrar\n"
    if query == "loop.test":
        other = second if port == first else first
        return b"refer: " + server_text(other).encode() + b"\n"
    if query == "chain.test":
        if index + 1 < len(PORTS):
            return b"hop: %d\nrefer: %s\n" % (index, server_text(PORTS[index + 1]).encode())
        return b"hop: %d\nend of the chain\n" % index
    if query == "flood.test":
        line = b"flood " + b"x" * 73 + b"\n"  # 80 bytes
        return line * (2 * 1024 * 1024 // len(line))
    if query == "latin1.test":
        return b"owner:        M\xfcller Stra\xdfe\naddress:      Z\xfcrich\nutf8:         M\xc3\xbcller\n"
    if query == "binary.test":
        return b"binary:       a\x00b\x01c\x7f\nafter:        ok\n"
    return b"No match for \"" + query.encode("utf-8", "replace") + b"\".\n"


class Handler(socketserver.StreamRequestHandler):
    timeout = 30

    def handle(self):
        try:
            query = self.rfile.readline(4096).decode("utf-8", "replace").strip()
        except OSError:
            return
        port = self.server.server_address[1]
        if query == "silent.test":
            end = time.monotonic() + 30
            self.connection.settimeout(1)
            while time.monotonic() < end:
                try:
                    if not self.connection.recv(1024):
                        return
                except socket.timeout:
                    continue
                except OSError:
                    return
            return
        try:
            self.wfile.write(answer(query, port))
        except OSError:
            pass


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


servers = [Server((ADDRESS, p), Handler) for p in PORTS]
for s in servers[1:]:
    threading.Thread(target=s.serve_forever, daemon=True).start()
print("ready", flush=True)
servers[0].serve_forever()
