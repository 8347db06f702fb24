#!/usr/bin/env python3
"""Runs the Linux programs the tests compare against (Python's workbook and
wikitext libraries, bash for the farm, oathtool) for test programs that run
under wine, where a Linux program can be started but not waited for.

  linux_peer.py start DIR   serves on 127.0.0.1 (port 0); DIR/port, DIR/token, DIR/pid
  linux_peer.py stop DIR    ends the server started in DIR

POST /run with the header X-Peer-Token and the JSON body
  {"argv": [...], "stdin": base64, "timeout": seconds, "merge": bool}
answers {"started": bool, "finished": bool, "exit": int, "stdout": base64, "stderr": base64}.
Only the programs in ALLOWED run; the server listens on loopback only and
answers nobody without the token of its folder.
"""
import base64
import http.server
import json
import os
import secrets
import shutil
import signal
import socketserver
import subprocess
import sys
import threading
import time

ALLOWED = {"python3", "bash", "oathtool"}
IDLE_LIMIT = 3 * 3600  # a server whose fixture never stopped it ends by itself


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    last_use = time.monotonic()


def make_handler(token):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def answer(self, status, body):
            data = json.dumps(body).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_POST(self):
            Server.last_use = time.monotonic()
            if self.path != "/run" or self.headers.get("X-Peer-Token") != token:
                return self.answer(403, {"error": "forbidden"})
            length = int(self.headers.get("Content-Length", "0"))
            try:
                req = json.loads(self.rfile.read(length))
                argv = [str(a) for a in req["argv"]]
            except (ValueError, KeyError, TypeError):
                return self.answer(400, {"error": "bad request"})
            if not argv or os.path.basename(argv[0]) not in ALLOWED:
                return self.answer(403, {"error": "program not allowed"})
            program = shutil.which(argv[0])
            if program is None:
                return self.answer(200, {"started": False, "finished": False, "exit": -1,
                                         "stdout": "", "stderr": ""})
            stdin = base64.b64decode(req.get("stdin", ""))
            merge = bool(req.get("merge", False))
            try:
                p = subprocess.run([program] + argv[1:], input=stdin, capture_output=not merge,
                                   stdout=subprocess.PIPE if merge else None,
                                   stderr=subprocess.STDOUT if merge else None,
                                   timeout=float(req.get("timeout", 600)))
                body = {"started": True, "finished": True, "exit": p.returncode,
                        "stdout": base64.b64encode(p.stdout or b"").decode(),
                        "stderr": base64.b64encode(p.stderr or b"").decode()}
            except subprocess.TimeoutExpired as e:
                body = {"started": True, "finished": False, "exit": -1,
                        "stdout": base64.b64encode(e.stdout or b"").decode(),
                        "stderr": base64.b64encode(e.stderr or b"").decode()}
            self.answer(200, body)

    return Handler


def start(folder):
    os.makedirs(folder, exist_ok=True)
    for name in ("port", "token", "pid"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    token = secrets.token_hex(16)
    server = Server(("127.0.0.1", 0), make_handler(token))
    if os.fork() != 0:
        # The parent returns once the child serves, so ctest's fixture is ready.
        for _ in range(200):
            if os.path.exists(os.path.join(folder, "port")):
                return 0
            time.sleep(0.05)
        return 1
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(devnull, fd)

    def watch():
        while time.monotonic() - Server.last_use < IDLE_LIMIT:
            time.sleep(60)
        server.shutdown()

    threading.Thread(target=watch, daemon=True).start()
    for name, value in (("token", token), ("pid", str(os.getpid()))):
        with open(os.path.join(folder, name), "w") as f:
            f.write(value)
    tmp = os.path.join(folder, "port.tmp")
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, os.path.join(folder, "port"))
    server.serve_forever()
    os._exit(0)


def stop(folder):
    try:
        with open(os.path.join(folder, "pid")) as f:
            os.kill(int(f.read()), signal.SIGTERM)
    except (OSError, ValueError):
        pass
    for name in ("port", "token", "pid"):
        try:
            os.remove(os.path.join(folder, name))
        except OSError:
            pass
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        sys.exit("usage: linux_peer.py start|stop DIR")
    sys.exit(start(sys.argv[2]) if sys.argv[1] == "start" else stop(sys.argv[2]))
