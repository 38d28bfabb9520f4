#!/usr/bin/env python3
"""Starts scripted servers (scripted_server.py) by forking one warmed interpreter.

A test program starts hundreds of scripted servers over a run. A fresh python3
for each pays the interpreter's start, the imports and the compile of
scripted_server.py every time, which is most of a server's CPU time; a fork of
this process, which has done all of that once, starts one in a few
milliseconds.

The test process talks to it over the socket whose descriptor is --socket-fd,
one request line and one answer line at a time:

  start <JSON {"args": [...], "cwd": "..."}>  ->  started <pid> | failed <reason>
  alive <pid>                                  ->  running | exited <status> | unknown
  reap <pid>                                   ->  reaped <status> | unknown

A server is reaped only when the test process asks ("alive" of one that has
exited, or "reap"), so its pid stays its own until the test process is done
with it and a signal sent to that pid cannot reach another process. When the
socket closes (the test process ended, maybe without stopping its servers),
the servers still running are ended and the launcher exits; a server whose
launcher dies ends by itself (scripted_server.py watches its parent).
"""

import argparse
import gc
import json
import os
import signal
import socket
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import scripted_server  # noqa: E402

# What scripted servers import on demand, so that no child imports it again.
import gzip  # noqa: E402,F401
import re  # noqa: E402,F401
import ssl  # noqa: E402,F401
import xml.etree.ElementTree  # noqa: E402,F401


def warm_up():
    # The first argument parse compiles argparse's regular expressions; done
    # here, every child finds them compiled.
    scripted_server.parse_arguments(["--port-file", os.devnull])
    # Objects that exist now are never collected again: a child's collector
    # would otherwise touch (and so copy) every page they live on.
    gc.collect()
    gc.freeze()


def run_server(sock, request):
    """In the child: become the scripted server the request asks for."""
    code = 1
    try:
        sock.close()
        signal.signal(signal.SIGTERM, signal.SIG_DFL)
        signal.signal(signal.SIGINT, signal.default_int_handler)
        if request.get("cwd"):
            os.chdir(request["cwd"])
        sys.argv = [os.path.join(HERE, "scripted_server.py")] + list(request["args"])
        code = scripted_server.main(request["args"]) or 0
    except SystemExit as e:
        code = e.code if isinstance(e.code, int) else 1
    except BaseException:
        import traceback
        traceback.print_exc()
    finally:
        try:
            sys.stdout.flush()
            sys.stderr.flush()
        finally:
            os._exit(code)


def status_text(status):
    if os.WIFEXITED(status):
        return str(os.WEXITSTATUS(status))
    if os.WIFSIGNALED(status):
        return "signal " + str(os.WTERMSIG(status))
    return str(status)


def answer(sock, text):
    sock.sendall((text + "\n").encode("utf-8"))


def serve(sock):
    children = set()
    reader = sock.makefile("rb")
    try:
        for raw in reader:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            verb, _, rest = line.partition(" ")
            if verb == "start":
                try:
                    request = json.loads(rest)
                    if not isinstance(request.get("args"), list):
                        raise ValueError("no argument list")
                except ValueError as e:
                    answer(sock, "failed bad request: " + str(e))
                    continue
                try:
                    pid = os.fork()
                except OSError as e:
                    answer(sock, "failed fork: " + e.strerror)
                    continue
                if pid == 0:
                    reader.close()
                    run_server(sock, request)
                children.add(pid)
                answer(sock, "started " + str(pid))
            elif verb in ("alive", "reap"):
                try:
                    pid = int(rest)
                except ValueError:
                    answer(sock, "unknown")
                    continue
                if pid not in children:
                    answer(sock, "unknown")
                    continue
                done, status = os.waitpid(pid, os.WNOHANG if verb == "alive" else 0)
                if done == 0:
                    answer(sock, "running")
                    continue
                children.discard(pid)
                answer(sock, ("exited " if verb == "alive" else "reaped ") + status_text(status))
            else:
                answer(sock, "failed unknown request")
    except (ConnectionError, OSError):
        pass
    finally:
        for pid in children:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        for pid in children:
            try:
                os.waitpid(pid, 0)
            except OSError:
                pass


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--socket-fd", type=int, required=True)
    args = p.parse_args()
    sock = socket.socket(fileno=args.socket_fd)
    # The test process may end at any time; its end is the socket's end.
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    warm_up()
    serve(sock)
    return 0


if __name__ == "__main__":
    sys.exit(main())
