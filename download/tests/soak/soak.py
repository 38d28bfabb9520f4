#!/usr/bin/env python3
"""Kill/resume soak of the download engine (not part of CI).

Serves random files from the testbed's scripted server on 127.0.0.1 and
downloads each with the engine's driver (zz-dle), killing the driver (SIGKILL)
at random moments and running it again until the file completes. Options vary
at random per file: segment size, threads, adaptive control, fast read, tail
segments first, rate limit, ETag (strong, weak, none), a server without ranges;
now and then the server's file is replaced between two runs (the result must
then be the new version alone). Every finished file is compared with what the
server served last; the report counts files that came out wrong (the goal is
none) and runs that ended with an error.

  download/tests/soak/soak.py --driver build/asan/download/tools/zz-dle --cycles 300
"""

import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.normpath(os.path.join(HERE, "..", "..", "..", "testbed", "http",
                                       "scripted_server.py"))
PATH = "/soak/file.bin"


class Server:
    def __init__(self, work):
        self.work = work
        self.script = os.path.join(work, "script.json")
        self.port_file = os.path.join(work, "port")
        self.set({"routes": []})
        self.proc = subprocess.Popen(
            [sys.executable, SERVER, "--port-file", self.port_file, "--script", self.script,
             "--log", os.path.join(work, "requests.log")])
        for _ in range(200):
            if os.path.exists(self.port_file):
                with open(self.port_file) as f:
                    self.port = int(f.read())
                return
            time.sleep(0.05)
        raise RuntimeError("the scripted server did not start")

    def set(self, script):
        tmp = self.script + ".tmp"
        with open(tmp, "w") as f:
            json.dump(script, f)
        os.replace(tmp, self.script)
        # The server notices a change by mtime, size and inode; a new inode suffices.

    def url(self):
        return "http://127.0.0.1:%d%s" % (self.port, PATH)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def last_result(text):
    for line in reversed(text.splitlines()):
        if line.startswith("result "):
            return line
    return ""


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--driver", required=True, help="path of the zz-dle program")
    p.add_argument("--cycles", type=int, default=300, help="kills to perform in all")
    p.add_argument("--seed", type=int, default=None)
    p.add_argument("--max-mib", type=float, default=6.0, help="largest file")
    p.add_argument("--timeout", type=float, default=300.0, help="longest run to completion")
    p.add_argument("--keep", action="store_true", help="keep the work folder")
    args = p.parse_args()

    seed = args.seed if args.seed is not None else random.randrange(1 << 31)
    rng = random.Random(seed)
    work = tempfile.mkdtemp(prefix="zz-dle-soak.")
    server = Server(work)
    print("seed %d, work folder %s" % (seed, work), flush=True)

    kills = files = wrong = errors = 0
    failures = []
    try:
        while kills < args.cycles:
            files += 1
            fdir = os.path.join(work, "f%04d" % files)
            root = os.path.join(fdir, "root")
            outdir = os.path.join(fdir, "out")
            os.makedirs(root)
            os.makedirs(outdir)
            out = os.path.join(outdir, "file.bin")

            size = rng.randint(1, int(args.max_mib * 1024 * 1024))
            version = 0

            def publish(sz):
                nonlocal version
                version += 1
                body = os.path.join(fdir, "v%d" % version)
                data = rng.randbytes(sz)
                with open(body, "wb") as f:
                    f.write(data)
                resp = {"body_file": body, "ranges": ranges, "if_range": True}
                if etag_kind == "strong":
                    resp["etag"] = '"v%d-%d"' % (files, version)
                elif etag_kind == "weak":
                    resp["etag"] = 'W/"v%d-%d"' % (files, version)
                if rate:
                    resp["rate"] = rate
                server.set({"routes": [{"path": PATH, "responses": [resp]}]})
                return data

            ranges = rng.random() > 0.1
            etag_kind = rng.choice(["strong", "strong", "weak", "none"])
            # Mostly rate-limited, so that runs last long enough to be killed midway.
            rate = rng.choice([0, 256 * 1024, 512 * 1024, 1024 * 1024, 4 * 1024 * 1024])
            options = ["--segment-size", str(rng.choice([65536, 131072, 262144, 1048576])),
                       "--threads", str(rng.randint(1, 8)),
                       "--adaptive", rng.choice(["on", "off"])]
            if rng.random() < 0.5:
                options.append("--fast-read")
            tail_first = rng.random() < 0.2
            if tail_first:
                options.append("--tail-first")
            expected = publish(size)
            # With tail segments first the finished file keeps its temporary name.
            result_path = out + ".vpxdownload" if tail_first else out
            describe = "file %d: size %d ranges %s etag %s rate %d %s" % (
                files, size, ranges, etag_kind, rate, " ".join(options))

            cmd = [args.driver, "--url", server.url(), "--out", out] + options
            env = dict(os.environ, ZADARIZIZO_ROOT=root)
            planned = rng.randint(0, 5)
            done = False
            for _ in range(planned):
                if kills >= args.cycles:
                    break
                proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
                try:
                    proc.wait(timeout=rng.uniform(0.0, 1.5))
                    done = True  # ended before the kill
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
                    kills += 1
                text = proc.stdout.read().decode("utf-8", "replace")
                proc.stdout.close()
                if not done and not tail_first and os.path.exists(out):
                    done = True  # killed just after it finished
                    break
                if done:
                    if proc.returncode != 0:
                        done = False  # an error run; the next one tries again
                        errors += 1
                        failures.append("%s: run error %s" % (describe, last_result(text)))
                    else:
                        break
                # Now and then the server's file changes while the download waits.
                if etag_kind != "none" and rng.random() < 0.1:
                    expected = publish(size if rng.random() < 0.5 else rng.randint(1, size + 4096))
                    describe += " (changed)"

            attempts = 0
            while not done and attempts < 3:
                attempts += 1
                proc = subprocess.run(cmd, env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, timeout=args.timeout)
                text = proc.stdout.decode("utf-8", "replace")
                if proc.returncode == 0:
                    done = True
                else:
                    errors += 1
                    failures.append("%s: run error %s" % (describe, last_result(text)))

            ok = False
            if done and os.path.exists(result_path):
                with open(result_path, "rb") as f:
                    ok = f.read() == expected
            if not ok:
                wrong += 1
                failures.append("%s: WRONG (%s)" % (describe, "differs" if done else "never completed"))
            else:
                shutil.rmtree(fdir, ignore_errors=True)
            print("%s: %s (kills so far %d)" % (describe, "ok" if ok else "WRONG", kills), flush=True)
    finally:
        server.stop()

    print()
    print("seed %d: %d kill/resume cycles over %d files; %d files wrong, %d error runs"
          % (seed, kills, files, wrong, errors))
    for f in failures:
        print("  " + f)
    if not args.keep and wrong == 0:
        shutil.rmtree(work, ignore_errors=True)
    else:
        print("work folder kept: %s" % work)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
