"""Test HTTP(S) server, run by the tests as a separate process.

    python3 http_server.py ROOT [CERT KEY]

Prints "PORTS <http> [<https>]" once listening on 127.0.0.1, then serves:
  GET  /files/NAME        the file, with single byte ranges (206, Content-Range; 416), ETag and Last-Modified,
                          and the conditions as nginx honours them: If-Match and If-Unmodified-Since (412),
                          If-Range (the whole file with 200 when it fails); the tests replace files between
                          requests
  GET  /ifrange/NAME      as files, honouring If-Range only
  GET  /ignoring/NAME     as files, honouring no condition
  GET  /bare/NAME         as files, without validators or conditions
  GET  /untagged/NAME     as ignoring, with validators only in answers to ranges from 0 (the opening's)
  GET  /weak/NAME         as ignoring, with the weak ETag W/"v" whatever the file
  GET  /weakfiles/NAME    as files, with the weak ETag W/"v" whatever the file
  GET  /weakly/NAME       as ignoring, with the file's ETag made weak (W/"...")
  GET  /dated/NAME        as ignoring, with Last-Modified only
  GET  /datedfiles/NAME   as files, with Last-Modified only
  GET  /hugetotal/NAME    as files, its Content-Range announcing a total of 2^64 bytes
  GET  /starred/NAME      as bare, its Content-Range giving the total as "*" but for ranges from 0 (the opening's)
  GET  /starredfiles/NAME as files, its Content-Range giving the total as "*" but for ranges from 0
  GET  /upperunit/NAME    as files, its Content-Range spelling the unit "Bytes"
  GET  /bigheader/NAME    as files, with a header line of 1 MiB
  GET  /shifting/SEED/NAME  answers a range of the file at its first request, with the validators SEED draws
                          (a strong ETag, a weak one and a date, a date, none); later ones, drawn from SEED and
                          the request's number, answer as a server whose resource changes between answers and
                          whose answers go wrong: another version (of the same size, or shorter, or dated
                          earlier), with or without validators, a strong ETag made weak or a weak one strong,
                          a total of "*" or of 2^64, another range, the whole, a short body (announced, or
                          chunked), a longer chunked body, no Content-Range, a unit spelt "Bytes" or followed by
                          two spaces, a Content-Range or an ETag given twice, a redirect to this resource or to
                          another version; no condition honoured. /record/shifting-SEED lists what each answer
                          was ("answers")
  GET  /closing/NAME      as files, closing the connection after each answer
  GET  /late/NAME         as files, each answer sent whole half a second after its request
  GET  /gzip/NAME         as files; when Accept-Encoding names gzip, the whole file compressed with 200
  GET  /noranges/NAME     the whole file with 200, whatever Range says (an empty file: Content-Length 0, as
                          nginx answers a range of it)
  GET  /unsized/NAME      the whole file with 200, whatever Range says, without Content-Length: the body
                          ends as the connection closes
  GET  /badrange/NAME     206 with a Content-Range one byte off what was asked
  GET  /short/NAME        announces the asked length, sends half and closes
  GET  /hold/NAME         announces the asked length, sends half and holds the connection
  GET  /cut/NAME          the asked range; the first one longer than 128 KiB stops after 128 KiB, and
                          half a second later the connection closes
  GET  /drip/NAME         the asked range at 2 bytes a second
  GET  /steady/NAME       the asked range: 64 KiB at once, then 8 KiB a second
  GET  /silent            accepts the request and says nothing
  GET  /slowhead          a head that never ends, one header line every half second
  ANY  /continue          reads the request, then answers 100 Continue five times a second for ever
  ANY  /upload-stall/ID   reads the request head, then nothing
  ANY  /upload-slow/ID    reads the body 100 bytes a second
  GET  /liar             zeros, announcing 1 TiB but serving only its first 3 MiB
  GET  /status/CODE       answers CODE with a small body
  GET  /redirect/NAME     302 to /files/NAME
  GET  /loop              302 to itself
  GET  /goto?URL          302 to URL, percent escapes decoded (so that any byte can be sent)
  GET  /count             how many file requests were answered
  GET  /sent              how many body bytes the file answers sent (into the connection: a client that hangs up
                          receives fewer)
  GET  /connections       how many connections were accepted (this one included)
  GET  /echo/NAME         as files, recording the request's method and headers as ID "echo-NAME"
  ANY  /early/ID          reads the request head only, answers 200 with no body, records {"answered": true}
                          and closes (unread body bytes make the close a reset)
  ANY  /early-hold/ID     as early, but ends only its sending side and keeps the connection a while, reading
                          nothing
  ANY  /continue-close/ID reads the request head only, answers 100 Continue, records, and closes
  ANY  /early-413/ID      reads the request head only and answers 413, keeping the connection a while
  ANY  /upload-reset/ID   reads 64 KiB of the body, records, and resets the connection
  ANY  /upload/ID         records method, headers and the body (chunked, or of its Content-Length: one cut short
                          is not recorded); 201
  ANY  /upload-digest/ID  records the body's length and SHA-256 only; 201
  ANY  /upload-endless/ID reads the body, answers 200 with a body of 1 GiB or until the client hangs up, then
                          records the body and how much of the answer went out
  ANY  /upload-fail/ID    records, then answers 500
  GET  /record/ID         the recording as JSON (body in hex)
"""
import email.utils
import gzip
import hashlib
import json
import os
import random
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

ROOT = sys.argv[1]
RECORDS = {}
COUNT = [0]
SENT = [0]
CONNECTIONS = [0]
LOCK = threading.Lock()
CUT, CUT_AFTER = set(), 128 << 10
ENDLESS = 1 << 30
SHIFTS = {}  # requests answered per shifting resource
PACED = {"drip": (0, 2, 1.0), "steady": (64 << 10, 2 << 10, 0.25)}  # first bytes, then a piece per pause
LATE = 0.5  # seconds before each answer of /late


VALIDATED = ("files", "ifrange", "ignoring", "gzip", "noranges", "unsized", "badrange", "short", "hold", "cut",
             "drip", "steady", "closing", "late", "weak", "weakfiles", "weakly", "dated", "datedfiles", "hugetotal",
             "starredfiles", "upperunit", "bigheader")
CONDITIONAL = {"files": ("match", "range"), "late": ("match", "range"), "gzip": ("match", "range"),
               "ifrange": ("range",),
               "weakfiles": ("match", "range"), "datedfiles": ("match", "range"), "hugetotal": ("match", "range"),
               "starredfiles": ("match", "range"), "upperunit": ("match", "range"), "bigheader": ("match", "range")}
# the ETag of the kinds that send another than the file's: weak, or none at all
TAGS = {"weak": lambda tag: 'W/"v"', "weakfiles": lambda tag: 'W/"v"', "weakly": lambda tag: "W/" + tag,
        "dated": lambda tag: None, "datedfiles": lambda tag: None}


def validators(st):
    """The ETag and Last-Modified nginx sends for a file: its modification second and size."""
    return '"%x-%x"' % (int(st.st_mtime), st.st_size), email.utils.formatdate(int(st.st_mtime), usegmt=True)


def older_than(date, mtime):
    """Whether an HTTP date lies before the modification second (False when it is no date)."""
    try:
        return email.utils.parsedate_to_datetime(date).timestamp() < int(mtime)
    except (TypeError, ValueError):
        return False


def parse_range(header, size):
    """(first, last) of a single byte range, None when absent, False when unsatisfiable."""
    if not header or not header.startswith("bytes=") or "," in header:
        return None
    spec = header[6:].strip()
    first, _, last = spec.partition("-")
    try:
        if first == "":
            n = int(last)
            if n == 0:
                return False
            return max(0, size - n), size - 1
        a = int(first)
        b = int(last) if last else size - 1
    except ValueError:
        return None
    if a >= size or b < a:
        return False
    return a, min(b, size - 1)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # the head and the body go out as soon as they are written

    def log_message(self, *args):
        pass

    def setup(self):
        with LOCK:
            CONNECTIONS[0] += 1
        super().setup()

    def reply(self, code, body=b"", headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def read_body(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            out = bytearray()
            while True:
                line = self.rfile.readline()
                n = int(line.split(b";")[0].strip(), 16)
                if n == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return bytes(out), True
                out += self.rfile.read(n)
                self.rfile.readline()
        n = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(n)
        if len(body) < n:  # the client hung up before the body's end: nothing is recorded
            raise ConnectionError("a body shorter than its Content-Length")
        return body, False

    def serve_file(self, kind, name):
        path = os.path.join(ROOT, os.path.basename(name))
        if not os.path.isfile(path):
            return self.reply(404, b"no such file")
        with LOCK:
            COUNT[0] += 1
        if kind == "late":
            time.sleep(LATE)
        with open(path, "rb") as f:
            st = os.fstat(f.fileno())
            size = st.st_size
            etag, modified = validators(st)
            etag = TAGS.get(kind, str)(etag)
            honoured = CONDITIONAL.get(kind, ())
            match, since = self.headers.get("If-Match"), self.headers.get("If-Unmodified-Since")
            if "match" in honoured and ((match and match.strip() != "*" and etag not in map(str.strip, match.split(",")))
                                        or (since and not match and older_than(since, st.st_mtime))):
                return self.reply(412, b"precondition failed")
            if kind == "gzip" and "gzip" in self.headers.get("Accept-Encoding", ""):
                return self.reply(200, gzip.compress(f.read()), [("Content-Encoding", "gzip"), ("ETag", etag)])
            rng = None if kind in ("noranges", "unsized") else parse_range(self.headers.get("Range"), size)
            if_range = self.headers.get("If-Range")
            if rng is not None and "range" in honoured and if_range and if_range not in (etag, modified):
                rng = None  # the condition failed: the whole current file
            if rng is False:
                return self.reply(416, b"", [("Content-Range", "bytes */%d" % size)])
            a, b = rng or (0, size - 1)
            count = b + 1 - a
            shown = (a + 1, b + 1) if kind == "badrange" else (a, b)
            self.send_response(206 if rng else 200)
            if kind in VALIDATED or (kind == "untagged" and a == 0):
                if etag:
                    self.send_header("ETag", etag)
                self.send_header("Last-Modified", modified)
            if rng:
                total = 1 << 64 if kind == "hugetotal" else "*" if kind.startswith("starred") and a else size
                unit = "Bytes" if kind == "upperunit" else "bytes"
                self.send_header("Content-Range", "%s %d-%d/%s" % ((unit,) + shown + (total,)))
            if kind == "bigheader":
                self.send_header("X-Padding", "x" * (1 << 20))
            if kind != "unsized":
                self.send_header("Content-Length", str(count))
            if kind in ("short", "unsized", "closing"):
                self.send_header("Connection", "close")
                self.close_connection = True
            if kind in ("short", "hold"):
                count //= 2
            self.end_headers()
            if self.command == "HEAD" or count <= 0:
                return
            if kind == "cut" and count > CUT_AFTER and name not in CUT:
                CUT.add(name)
                self.close_connection = True
                f.seek(a)
                self.wfile.write(f.read(CUT_AFTER))
                return time.sleep(0.5)
            if kind in PACED:
                return self.trickle(f, a, count, *PACED[kind])
            self.send_range(f, a, count)
            if kind == "hold":
                self.hold()

    def serve_shifting(self, rest):
        rest, _, forced = rest.partition("?")
        seed, _, name = rest.partition("/")
        with open(os.path.join(ROOT, os.path.basename(name)), "rb") as f:
            data = f.read()
        with LOCK:
            n = SHIFTS[rest] = SHIFTS.get(rest, -1) + 1
        rnd = random.Random("%s %d" % (seed, n))
        # the validators of the first answer, which the store keeps: a strong ETag, a weak one and a date,
        # a date alone, or none (then a version of the same size cannot be told: none is drawn)
        style = random.Random(seed + " style").choice(["strong", "weak", "dated", "bare"])
        hows = ["proper", "proper", "star", "bare", "bare-star", "shorter", "shorter-star", "off", "whole", "short",
                "upper", "swap", "spaced", "overflow", "two-ranges", "two-ranges-first", "two-tags",
                "chunked-short", "chunked-long", "no-range", "redirect"]
        if style != "bare":
            hows += ["same-size", "same-size-bare", "back", "two-tags-first"]
        how = forced or ("proper" if n == 0 else rnd.choice(hows))
        with LOCK:
            RECORDS.setdefault("shifting-" + seed, {"answers": []})["answers"].append(how)
        if how == "redirect":  # to this resource as it is, or as another version
            target = rnd.choice(["proper", "shorter"] + (["same-size", "back"] if style != "bare" else []))
            return self.reply(302, b"", [("Location", "/shifting/%s?%s" % (rest, target))])
        version = data
        if how in ("same-size", "same-size-bare", "back", "two-tags-first"):
            version = bytes(b ^ 0x5A for b in data)
        elif how.startswith("shorter"):
            version = bytes(b ^ 0x33 for b in data[:len(data) // 2])
        rng = parse_range(self.headers.get("Range"), len(version))
        if rng is False:
            return self.reply(416, b"", [("Content-Range", "bytes */%d" % len(version))])
        a, b = rng or (0, len(version) - 1)
        if how == "whole":
            a, b, rng = 0, len(version) - 1, None
        # the body of another range than the one asked for: the one a header names too
        shown = (a + 1, b + 1) if how in ("off", "two-ranges-first") and b + 1 < len(version) else (a, b)
        body = version[shown[0]:shown[1] + 1] if how == "two-ranges-first" else version[a:b + 1]
        self.send_response(206 if rng else 200)
        same = version is data
        tag = 'v%d-%d' % (len(version), same)
        if "bare" not in how and style != "bare" and style != "dated":
            weak = (style == "weak") != (how == "swap")
            tags = [('W/"%s"' if weak else '"%s"') % tag]
            if how.startswith("two-tags"):  # the other version's after this one's, or before the first one's
                other = ('W/"v%d-%d"' if weak else '"v%d-%d"') % (len(version), not same)
                tags = tags + [other] if how == "two-tags" else [tags[0], other]
            for t in tags:
                self.send_header("ETag", t)
        if "bare" not in how and style in ("weak", "dated"):
            when = 1_600_000_000 + (0 if same else -86400 if how == "back" else 86400)
            self.send_header("Last-Modified", email.utils.formatdate(when, usegmt=True))
        if rng:
            total = "*" if "star" in how else 1 << 64 if how == "overflow" else len(version)
            unit = "Bytes " if how == "upper" else "bytes  " if how == "spaced" else "bytes "
            ranges = [(unit,) + shown + (total,)]
            if how.startswith("two-ranges"):  # the second names the range asked for, or the one off it
                ranges.append(("bytes ", a, b, total) if shown != (a, b) else ("bytes ", a + 1, b + 1, total))
            for r in ranges if how != "no-range" else ():
                self.send_header("Content-Range", "%s%d-%d/%s" % r)
        if how.startswith("chunked"):
            body = body[:len(body) // 2] if how == "chunked-short" else body + b"more"
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            if self.command != "HEAD":
                for i in range(0, len(body), 1 << 15):
                    piece = body[i:i + (1 << 15)]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
            return
        self.send_header("Content-Length", str(len(body)))
        if how == "short":
            self.send_header("Connection", "close")
            self.close_connection = True
            body = body[:len(body) // 2]
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def send_range(self, f, offset, count):
        """Sends count bytes of f from offset (with sendfile, or plain sends under TLS), counting what went."""
        sent = 0
        try:
            while sent < count:
                n = min(count - sent, 1 << 20)
                if isinstance(self.connection, ssl.SSLSocket):
                    f.seek(offset + sent)
                    n = self.connection.send(f.read(n))
                else:
                    n = os.sendfile(self.connection.fileno(), f.fileno(), offset + sent, n)
                if not n:
                    break
                sent += n
        finally:
            with LOCK:
                SENT[0] += sent

    def trickle(self, f, offset, count, first, piece, pause):
        """Sends `first` bytes at once, then `piece` bytes every `pause` seconds."""
        f.seek(offset)
        self.wfile.write(f.read(min(first, count)))
        left = count - min(first, count)
        while left > 0:
            time.sleep(pause)
            self.wfile.write(f.read(min(piece, left)))
            left -= piece

    def hold(self, seconds=120):
        """Keeps the connection, reading nothing more, until the client hangs up."""
        self.close_connection = True
        self.connection.settimeout(seconds)
        while self.connection.recv(1 << 16):
            pass

    def record(self, rid, **more):
        with LOCK:
            RECORDS[rid] = dict({"method": self.command, "headers": [[k, v] for k, v in self.headers.items()]},
                                **more)

    def answer_early(self, kind, rid):
        """Answers without reading the request body, then records that it did."""
        self.close_connection = True
        if kind == "continue-close":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
        elif kind == "early-413":
            self.wfile.write(b"HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\n\r\n")
        else:
            self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
        self.wfile.flush()
        if kind == "early-hold":
            self.connection.shutdown(socket.SHUT_WR)
        self.record(rid, answered=True)
        if kind in ("early-hold", "early-413"):
            time.sleep(5)

    def handle_any(self):
        parts = self.path.lstrip("/").split("/", 1)
        kind, rest = parts[0], (parts[1] if len(parts) > 1 else "")
        if kind in ("upload", "upload-fail"):
            body, chunked = self.read_body()
            self.record(rest, body=body.hex(), chunked=chunked)
            return self.reply(500 if kind == "upload-fail" else 201, b"recorded")
        if kind == "upload-digest":
            body, chunked = self.read_body()
            self.record(rest, length=len(body), sha256=hashlib.sha256(body).hexdigest(), chunked=chunked)
            return self.reply(201, b"recorded")
        if kind == "upload-endless":
            body, chunked = self.read_body()
            self.close_connection = True
            self.wfile.write(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
            piece, sent = b"10000\r\n" + bytes(1 << 16) + b"\r\n", 0
            try:
                while sent < ENDLESS:
                    self.wfile.write(piece)
                    sent += 1 << 16
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass
            return self.record(rest, body=body.hex(), chunked=chunked, sent=sent)
        if kind == "upload-reset":
            self.rfile.read(64 << 10)
            self.record(rest, answered=True)
            self.close_connection = True
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        if kind in ("early", "early-hold", "continue-close", "early-413"):
            return self.answer_early(kind, rest)
        if kind == "echo":
            self.record("echo-" + rest)
            return self.serve_file("files", rest)
        if kind == "upload-stall":
            self.close_connection = True
            return time.sleep(120)
        if kind == "upload-slow":
            self.close_connection = True
            for _ in range(120):
                self.rfile.read(100)
                time.sleep(1)
            return
        if self.command not in ("GET", "HEAD"):
            self.read_body()
        if kind == "shifting":
            return self.serve_shifting(rest)
        if kind in VALIDATED + ("bare", "untagged", "starred"):
            return self.serve_file(kind, rest)
        if kind == "silent":
            return self.hold()
        if kind == "slowhead":
            self.close_connection = True
            self.wfile.write(b"HTTP/1.1 200 OK\r\n")
            while True:
                time.sleep(0.5)
                self.wfile.write(b"X-Slow: a\r\n")
        if kind == "continue":
            self.close_connection = True
            while True:
                self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
                time.sleep(0.2)
        if kind == "liar":
            total, real = 1 << 40, 3 << 20
            rng = parse_range(self.headers.get("Range"), total)
            if not rng or rng[1] >= real:
                return self.reply(416, b"", [("Content-Range", "bytes */%d" % total)])
            return self.reply(206, bytes(rng[1] - rng[0] + 1), [("Content-Range", "bytes %d-%d/%d" % (rng + (total,)))])
        if kind == "status":
            return self.reply(int(rest), b"status body")
        if kind == "redirect":
            return self.reply(302, b"", [("Location", "/files/" + rest)])
        if kind.startswith("goto?"):
            return self.reply(302, b"", [("Location", urllib.parse.unquote(kind[5:] + ("/" + rest if rest else "")))])
        if kind == "loop":
            return self.reply(302, b"", [("Location", "/loop")])
        if kind == "connections":
            return self.reply(200, str(CONNECTIONS[0]).encode())
        if kind == "count":
            return self.reply(200, str(COUNT[0]).encode())
        if kind == "sent":
            return self.reply(200, str(SENT[0]).encode())
        if kind == "record":
            with LOCK:
                rec = RECORDS.get(rest)
            return self.reply(200 if rec else 404, json.dumps(rec).encode())
        self.reply(404, b"unknown")

    do_GET = do_POST = do_PUT = do_HEAD = do_PATCH = do_DELETE = handle_any


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    ThreadingHTTPServer.daemon_threads = True
    ThreadingHTTPServer.handle_error = lambda self, request, address: None  # clients may hang up
    plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    ports = [plain.server_address[1]]
    serve(plain)
    if len(sys.argv) > 3:
        secure = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(sys.argv[2], sys.argv[3])
        secure.socket = ctx.wrap_socket(secure.socket, server_side=True)
        ports.append(secure.server_address[1])
        serve(secure)
    print("PORTS " + " ".join(map(str, ports)), flush=True)
    sys.stdin.read()  # runs until the tests close its input


if __name__ == "__main__":
    main()
