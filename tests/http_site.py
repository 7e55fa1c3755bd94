"""The test HTTP(S) server (http_server.py) run in a process of its own, for
the tests and the benchmarks."""
import json
import os
import random
import subprocess
import sys
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SANITIZER_VARS = ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC")


class Server:
    def __init__(self, root, cert):
        self.root = root
        self.cert = cert
        env = {k: v for k, v in os.environ.items() if k not in SANITIZER_VARS}
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "http_server.py"), str(root),
                                      str(cert), str(cert.with_suffix(".key"))],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        line = self.proc.stdout.readline().decode().split()
        assert line and line[0] == "PORTS", "test server did not start"
        self.http, self.https = int(line[1]), int(line[2])

    def url(self, path, secure=False):
        return "%s://127.0.0.1:%d/%s" % ("https" if secure else "http", self.https if secure else self.http, path)

    def fetch(self, path):
        with urllib.request.urlopen(self.url(path)) as r:
            return r.read()

    def record(self, rid):
        return json.loads(self.fetch("record/" + rid))

    def requests(self):
        return int(self.fetch("count"))

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(10)


def start(root):
    """A server over the folder `root` (a pathlib.Path), with a certificate of
    its own and the files data.bin (700 000 random bytes), small.txt and
    empty.bin."""
    cert = root / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(cert.with_suffix(".key")),
                    "-out", str(cert)], check=True, capture_output=True)
    rnd = random.Random(7)
    (root / "data.bin").write_bytes(rnd.randbytes(700_000))
    (root / "small.txt").write_bytes(b"0123456789")
    (root / "empty.bin").write_bytes(b"")
    return Server(root, cert)
