#!/usr/bin/env python3
"""Per-connection rate limiter for the download benchmark (loopback only).

    shaper.py LISTEN_PORT UPSTREAM_PORT RATE [--port-file PATH]

Accepts connections on 127.0.0.1:LISTEN_PORT (0: any free port, written to
--port-file) and relays each to 127.0.0.1:UPSTREAM_PORT. What the client sends
goes through as it comes; what the server answers reaches the client at no
more than RATE bytes per second per connection (a token bucket of 64 KiB),
however many requests the connection carries. The socket towards the client
gets a 64 KiB send buffer, so the only burst a connection sees is that bucket
plus that buffer: unlike nginx's limit_rate (per request, a whole second's
worth of bytes free at the start of each request), a client gains only by
opening more connections. RATE takes a k or m suffix (KiB, MiB).
"""
import asyncio
import os
import socket
import sys
import time

CHUNK = 64 * 1024
BUCKET = 64 * 1024
SNDBUF = 64 * 1024
SLICE = 16 * 1024


def parse_rate(text):
    scale = {"k": 1024, "m": 1024 * 1024}.get(text[-1:].lower(), 1)
    return int(text.rstrip("kKmM")) * scale


async def pump_up(reader, writer):
    try:
        while True:
            data = await reader.read(CHUNK)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        try:
            writer.write_eof()
        except (ConnectionError, OSError, RuntimeError):
            pass


async def pump_down(reader, writer, rate):
    tokens = BUCKET
    last = time.monotonic()
    try:
        while True:
            data = await reader.read(CHUNK)
            if not data:
                break
            view = memoryview(data)
            while view:
                now = time.monotonic()
                tokens = min(BUCKET, tokens + (now - last) * rate)
                last = now
                # Writes of at least a slice (or what is left), so that the
                # relay wakes a few hundred times a second, not per packet.
                need = min(len(view), SLICE)
                if tokens < need:
                    await asyncio.sleep((need - tokens) / rate)
                    continue
                n = min(len(view), int(tokens))
                writer.write(view[:n])
                tokens -= n
                view = view[n:]
                await writer.drain()
    except (ConnectionError, OSError):
        pass
    finally:
        writer.close()


async def serve(listen_port, upstream_port, rate, port_file):
    async def handle(client_reader, client_writer):
        sock = client_writer.get_extra_info("socket")
        if sock is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, SNDBUF)
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream_port)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pump_up(client_reader, up_writer),
                             pump_down(up_reader, client_writer, rate))
        up_writer.close()

    server = await asyncio.start_server(handle, "127.0.0.1", listen_port, limit=CHUNK)
    port = server.sockets[0].getsockname()[1]
    if port_file:
        with open(port_file + ".tmp", "w") as f:
            f.write(f"{port}\n")
        os.replace(port_file + ".tmp", port_file)
    async with server:
        await server.serve_forever()


def main():
    args = sys.argv[1:]
    port_file = None
    if "--port-file" in args:
        i = args.index("--port-file")
        port_file = args[i + 1]
        del args[i:i + 2]
    if len(args) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    asyncio.run(serve(int(args[0]), int(args[1]), parse_rate(args[2]), port_file))
    return 0


if __name__ == "__main__":
    sys.exit(main())
