"""What the ondrel package's tests share: ftplib clients of a server on 127.0.0.1, and
a way to run a client in a thread while the test's own thread serves. Every wait is
bounded: clients time out, and a watchdog shuts the server down should a client never
finish."""

import ftplib
import random
import socket
import threading

import pytest

# Seconds any one client operation, and a whole client, may take.
CLIENT_TIMEOUT = 20
WATCHDOG_SECONDS = 60


def listener_below_32768():
    """A listening socket of 127.0.0.1 on a port the Port property can name (it is
    signed 16-bit); skips the test when none of 20 tries is free."""
    for port in random.sample(range(20000, 32768), 20):
        taken = socket.socket()
        try:
            taken.bind(("127.0.0.1", port))
            taken.listen()
            return taken
        except OSError:
            taken.close()
    pytest.skip("no free port below 32768")


def connect(port, encoding="utf-8"):
    client = ftplib.FTP(encoding=encoding)
    client.connect("127.0.0.1", port, timeout=CLIENT_TIMEOUT)
    return client


def logged_in(port, name="alice", password="secret", encoding="utf-8"):
    client = connect(port, encoding)
    client.login(name, password)
    return client


def serve_while(server, client_function):
    """Serves (serve_forever on this thread) while client_function(port) runs on another
    thread; returns its result or raises its exception. The client thread shuts the
    server down when it ends; so does a watchdog after WATCHDOG_SECONDS."""
    server.start()
    port = server.listening_port
    outcome = {}

    def run():
        try:
            outcome["result"] = client_function(port)
        except BaseException as error:  # handed to the test's thread
            outcome["error"] = error
        finally:
            server.shutdown()

    watchdog = threading.Timer(WATCHDOG_SECONDS, server.shutdown)
    watchdog.start()
    thread = threading.Thread(target=run)
    thread.start()
    try:
        server.serve_forever()
    finally:
        watchdog.cancel()
        thread.join(CLIENT_TIMEOUT)
    assert not thread.is_alive(), "the client did not finish"
    if "error" in outcome:
        raise outcome["error"]
    return outcome.get("result")


def accept_alice(server):
    @server.on_login
    def login(user, decision):
        if (user.name, user.password) != ("alice", "secret"):
            decision.refuse("530 Not you.")

    return login
