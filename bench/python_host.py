#!/usr/bin/env python3
"""bench/python_host.py: the Python host of the side-by-side benchmark, a server on the
ondrel module with a Python login handler (a plain comparison, as a Python FTP server's
in-memory authorizer makes it) and a Python listing handler that does real but cheap work
on every LIST and NLST line: it hides dot files.

    python3 bench/python_host.py --port P --root DIR [--user NAME:PASSWORD] [--workers N]
        [--listen ADDRESS] [--quiet]

It takes the arguments run_side_by_side.sh gives a measured server (--quiet is accepted
and changes nothing: the host logs nothing). --workers N runs N servers on N threads
sharing the port, each pumping its own loop with the interpreter's lock released while
it waits; the handlers then take turns on the lock. SIGINT, SIGTERM or SIGHUP stops every
server and ends the program with exit 0; it exits 1 when a server cannot start.
"""

import argparse
import random
import signal
import sys
import threading

import ondrel


def parse_arguments(arguments):
    parser = argparse.ArgumentParser(prog="python_host.py", allow_abbrev=False)
    parser.add_argument("-p", "--port", type=int, default=2121)
    parser.add_argument("-r", "--root", default=".")
    parser.add_argument("-u", "--user", default="ftpbench:ftpbench", metavar="NAME:PASSWORD")
    parser.add_argument("--listen", default="", metavar="ADDRESS")
    parser.add_argument("--workers", type=int, default=1, metavar="N")
    parser.add_argument("-q", "--quiet", action="store_true")
    options = parser.parse_args(arguments)
    name, colon, password = options.user.partition(":")
    if not colon or not name or not password:
        parser.error("--user wants NAME:PASSWORD")
    if not 1 <= options.workers <= 256:
        parser.error("--workers wants 1 to 256")
    options.name, options.password = name, password
    return options


def listed_name(line):
    """The name a listing line shows: a LIST line's ninth field on, an NLST line whole."""
    if line[:1] in ("-", "d", "l"):
        fields = line.split(None, 8)
        if len(fields) == 9:
            return fields[8]
    return line


def make_server(options, port, shares_port):
    server = ondrel.Server(port=port, root=options.root, extensions=True,
                           share_port=shares_port, listen_address=options.listen)
    name, password = options.name, options.password

    @server.on_login
    def login(user, decision):
        if user.name != name or user.password != password:
            decision.refuse()

    @server.on_dir_item
    def hide_dot_files(user, item):
        if listed_name(item.line).startswith("."):
            item.hide()

    return server


class Worker(threading.Thread):
    """One server made, started, served and destroyed on a thread of its own."""

    def __init__(self, options, port):
        super().__init__(daemon=True)
        self._options = options
        self._port = port
        self._lock = threading.Lock()
        self._server = None
        self._is_stopping = False
        self.failure = None
        self.started = threading.Event()

    def run(self):
        try:
            server = make_server(self._options, self._port, True)
            server.start()
        except (ondrel.Error, ValueError) as error:
            self.failure = error
            self.started.set()
            return
        with self._lock:
            self._server = server
            is_stopping = self._is_stopping
        self.started.set()
        if not is_stopping:
            server.serve_forever()
        with self._lock:
            self._server = None
        server.stop()

    def stop(self):
        """From any thread: ends the worker's serve_forever()."""
        with self._lock:
            self._is_stopping = True
            if self._server is not None:
                self._server.shutdown()


def start_first(options):
    """The first server, started: it takes the port, and the workers share it. With
    workers and port 0 the port must be one their Port property can name (below 32768),
    so free ones are tried from a random start there."""
    if options.port != 0 or options.workers == 1:
        server = make_server(options, options.port, options.workers > 1)
        server.start()
        return server
    first_try = random.randrange(10000, 30000)
    for port in range(first_try, first_try + 200):
        server = make_server(options, port, True)
        try:
            server.start()
            return server
        except ondrel.Error:
            del server
    raise ondrel.Error("no free port below 32768 for the workers to share")


def main(arguments):
    options = parse_arguments(arguments)
    try:
        first = start_first(options)
    except (ondrel.Error, ValueError) as error:
        print(f"python_host.py: {error}", file=sys.stderr)
        return 1
    port = first.listening_port
    workers = [Worker(options, port) for _ in range(options.workers - 1)]
    for worker in workers:
        worker.start()
        worker.started.wait()
        if worker.failure is not None:
            print(f"python_host.py: {worker.failure}", file=sys.stderr)
            for other in workers:
                other.stop()
            first.stop()
            return 1
    print(f"python_host.py: listening on port {port}", flush=True)

    def stop(signal_number, frame):
        for worker in workers:
            worker.stop()
        first.shutdown()

    for stop_signal in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(stop_signal, stop)
    first.serve_forever()
    for worker in workers:
        worker.join(timeout=10)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
