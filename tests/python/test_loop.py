"""Driving the server: serve_forever and shutdown (from a handler, from another
thread), asyncio serving through the loop's descriptor, ondrel.pump and ondrel.post."""

import asyncio
import io
import signal
import threading
import time

import pytest

import ondrel
from helpers import CLIENT_TIMEOUT, accept_alice, connect, logged_in


def download(port, name):
    client = logged_in(port)
    data = io.BytesIO()
    client.retrbinary("RETR " + name, data.write)
    client.quit()
    return data.getvalue()


def test_shutdown_from_another_thread_ends_serve_forever_and_stops(server):
    timer = threading.Timer(0.2, server.shutdown)
    timer.start()
    started = time.monotonic()
    server.serve_forever()
    timer.join()
    assert time.monotonic() - started < CLIENT_TIMEOUT
    assert server.listening_port == 0
    # The request is forgotten once serving ended: the server serves again.
    again = threading.Timer(0.2, server.shutdown)
    again.start()
    server.serve_forever()
    again.join()


def test_ctrl_c_ends_serve_forever_and_stops(server):
    main_thread = threading.get_ident()
    timer = threading.Timer(0.2, lambda: signal.pthread_kill(main_thread, signal.SIGINT))
    watchdog = threading.Timer(CLIENT_TIMEOUT, server.shutdown)
    timer.start()
    watchdog.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            server.serve_forever()
    finally:
        watchdog.cancel()
        timer.join()
    assert server.listening_port == 0


def test_shutdown_from_a_handler(server):
    accept_alice(server)
    server.on_logout(lambda user: server.shutdown())
    thread = threading.Thread(target=lambda: logged_in(port).quit())
    server.start()
    port = server.listening_port
    watchdog = threading.Timer(CLIENT_TIMEOUT, server.shutdown)
    watchdog.start()
    thread.start()
    server.serve_forever()
    assert watchdog.is_alive(), "served until the watchdog, not the handler"
    watchdog.cancel()
    thread.join(CLIENT_TIMEOUT)


def test_keyboard_interrupt_in_a_handler_ends_serve_forever(server):
    @server.on_login
    def login(user, decision):
        raise KeyboardInterrupt

    server.start()
    port = server.listening_port
    replies = []

    def client():
        session = connect(port)
        try:
            session.login("alice", "secret")
        except Exception as error:
            replies.append(str(error))

    watchdog = threading.Timer(CLIENT_TIMEOUT, server.shutdown)
    watchdog.start()
    thread = threading.Thread(target=client)
    thread.start()
    with pytest.raises(KeyboardInterrupt):
        server.serve_forever()
    watchdog.cancel()
    thread.join(CLIENT_TIMEOUT)
    assert server.listening_port == 0
    assert replies and (replies[0].startswith("530") or "EOF" in replies[0] or replies[0] == "")


def test_asyncio_serving_with_ftplib_in_a_thread(server, served):
    (served / "a.txt").write_bytes(b"served from asyncio")
    accept_alice(server)
    logins = []
    server.on_logout(lambda user: logins.append(user.name))

    async def main():
        serving = asyncio.ensure_future(server.serve())
        await asyncio.sleep(0)  # serve() has started the server
        port = server.listening_port
        ticks = 0

        async def tick():  # the event loop keeps running its own work meanwhile
            nonlocal ticks
            while True:
                ticks += 1
                await asyncio.sleep(0.001)

        ticking = asyncio.ensure_future(tick())
        def download_then_shut_down():
            try:
                return download(port, "a.txt")
            finally:
                server.shutdown()  # from the client's thread: the loop's descriptor wakes

        data = await asyncio.wait_for(asyncio.to_thread(download_then_shut_down), CLIENT_TIMEOUT)
        await asyncio.wait_for(serving, CLIENT_TIMEOUT)
        ticking.cancel()
        return data, ticks

    data, ticks = asyncio.run(main())
    assert data == b"served from asyncio"
    assert logins == ["alice"]
    assert ticks > 0
    assert server.listening_port == 0


def test_asyncio_two_servers_then_cancel_removes_the_reader(served):
    first = ondrel.Server(port=0, root=str(served), listen_address="127.0.0.1")
    second = ondrel.Server(port=0, root=str(served), listen_address="127.0.0.1")
    for one in (first, second):
        accept_alice(one)
    (served / "b.txt").write_bytes(b"two servers")

    async def main():
        tasks = [asyncio.ensure_future(one.serve()) for one in (first, second)]
        await asyncio.sleep(0)
        ports = [first.listening_port, second.listening_port]
        data = [await asyncio.wait_for(asyncio.to_thread(download, port, "b.txt"), CLIENT_TIMEOUT)
                for port in ports]
        first.shutdown()  # from the loop's thread, outside any handler
        await asyncio.wait_for(tasks[0], CLIENT_TIMEOUT)
        # The second still serves after the first left.
        later = asyncio.to_thread(download, ports[1], "b.txt")
        data.append(await asyncio.wait_for(later, CLIENT_TIMEOUT))
        tasks[1].cancel()
        with pytest.raises(asyncio.CancelledError):
            await tasks[1]
        selector = asyncio.get_running_loop()._selector
        return data, ondrel.loop_fd() in selector.get_map()

    data, reader_left = asyncio.run(main())
    assert data == [b"two servers"] * 3
    assert not reader_left
    assert (first.listening_port, second.listening_port) == (0, 0)


def test_post_from_threads_runs_on_the_server_thread_in_order(server):
    ran = []
    done = threading.Event()

    def worker(number):
        ondrel.post(lambda: ran.append((number, threading.get_ident())))

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(4)]
    for thread in threads:
        thread.start()
        thread.join(CLIENT_TIMEOUT)
    ondrel.post(done.set)
    deadline = time.monotonic() + CLIENT_TIMEOUT
    while not done.is_set() and time.monotonic() < deadline:
        ondrel.pump(0.05)
    assert [number for number, _ in ran] == [0, 1, 2, 3]
    assert {ident for _, ident in ran} == {threading.get_ident()}


def test_posted_exception_is_reported_and_pump_counts(server, capfd):
    def broken():
        raise ValueError("posted and broken")

    ondrel.post(broken)
    ondrel.post(lambda: None)
    counted = 0
    deadline = time.monotonic() + CLIENT_TIMEOUT
    while counted < 2 and time.monotonic() < deadline:
        counted += ondrel.pump(0.05)
    assert counted == 2
    assert "ValueError: posted and broken" in capfd.readouterr().err
    assert ondrel.pump() == 0
    with pytest.raises(TypeError):
        ondrel.post(5)
    assert isinstance(ondrel.loop_fd(), int)
