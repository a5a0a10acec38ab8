"""ondrel.Server's properties, constructor keywords, starting and its errors, its
thread, and its life as a Python object."""

import errno
import ftplib
import gc
import socket
import threading
import time
import weakref

import pytest

import ondrel
from helpers import CLIENT_TIMEOUT, connect, listener_below_32768, logged_in, serve_while

# name, a value to set, what reading it back gives
ROUND_TRIPS = [
    ("port", 2121, 2121),
    ("port", 32767, 32767),
    ("time_out", 90, 90),
    ("listen_address", "127.0.0.1", "127.0.0.1"),
    ("ip", "127.0.0.2", "127.0.0.2"),
    ("extensions", True, True),
    ("share_port", True, True),
    ("debug_mode", True, True),
    ("connection_limit", True, True),
    ("passive_port_min", 40000, 40000),
    ("passive_port_max", 40100, 40100),
    ("tls_certificate_file", "/etc/cert.pem", "/etc/cert.pem"),
    ("tls_key_file", "/etc/key.pem", "/etc/key.pem"),
    ("tls_mode", 1, 1),
    ("tls_minimum_version", 13, 13),
    ("tls_require_session_reuse", False, False),
    ("resolve_links", True, True),
    ("root_directory", "/srv/f\u00e9e", "/srv/f\u00e9e"),
]

# name, a value the server refuses, the exception
BAD_VALUES = [
    ("port", -1, ValueError),
    ("port", 32768, ValueError),
    ("port", 2**70, (ValueError, TypeError)),
    ("time_out", -5, ValueError),
    ("passive_port_min", 65536, ValueError),
    ("passive_port_max", -1, ValueError),
    ("tls_mode", 4, ValueError),
    ("tls_minimum_version", 11, ValueError),
    ("port", "21", TypeError),
    ("port", 21.5, TypeError),
    ("root_directory", 5, TypeError),
]


@pytest.mark.parametrize("name,value,expected", ROUND_TRIPS)
def test_property_round_trip(name, value, expected):
    server = ondrel.Server()
    setattr(server, name, value)
    assert getattr(server, name) == expected
    assert getattr(ondrel.Server(**{name: value}), name) == expected


@pytest.mark.parametrize("name,value,error", BAD_VALUES)
def test_bad_value_is_refused_and_leaves_the_property(name, value, error):
    server = ondrel.Server()
    before = getattr(server, name)
    with pytest.raises(error):
        setattr(server, name, value)
    assert getattr(server, name) == before
    with pytest.raises(error):
        ondrel.Server(**{name: value})


def test_defaults_and_read_only_properties():
    server = ondrel.Server()
    assert (server.extensions, server.share_port, server.listen_address) == (False, False, "")
    assert (server.passive_port_min, server.passive_port_max, server.listening_port) == (0, 0, 0)
    assert server.tls_mode == 0 and server.tls_ready is False
    assert server.version.count(".") == 2
    for name in ("listening_port", "tls_ready", "version", "status"):
        with pytest.raises(AttributeError):
            setattr(server, name, 1)


def test_constructor_takes_root_as_alias_and_refuses_unknown_keywords(tmp_path):
    assert ondrel.Server(root=str(tmp_path)).root_directory == str(tmp_path)
    with pytest.raises(TypeError, match="no_such_property"):
        ondrel.Server(no_such_property=1)
    with pytest.raises(TypeError):
        ondrel.Server(listening_port=5)


def test_reply_strings_and_their_index():
    server = ondrel.Server()
    server.set_reply_string(11, "Welcome to the test.")  # the greeting
    assert server.reply_string(11) == "Welcome to the test."
    for index in (-1, 40):
        with pytest.raises(IndexError):
            server.reply_string(index)
        with pytest.raises(IndexError):
            server.set_reply_string(index, "x")


def test_greeting_and_virtual_folder_reach_the_client(server, served, tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (elsewhere / "far.txt").write_bytes(b"far away")
    server.set_reply_string(11, "220 Hello from Python.")
    server.add_virtual_folder("far", "/", str(elsewhere))  # shown in /, stands for elsewhere
    server.on_login(lambda user, decision: None)

    def session(port):
        client = logged_in(port)
        welcome = client.getwelcome()
        data = []
        client.retrbinary("RETR /far/far.txt", data.append)
        client.quit()
        return welcome, b"".join(data)

    welcome, data = serve_while(server, session)
    assert welcome == "220 Hello from Python."
    assert data == b"far away"


def test_start_failure_raises_ondrel_error(served):
    with listener_below_32768() as taken:
        port = taken.getsockname()[1]
        server = ondrel.Server(port=port, root=str(served), listen_address="127.0.0.1")
        with pytest.raises(ondrel.Error) as raised:
            server.start()
    assert isinstance(raised.value, OSError)
    assert raised.value.errno == errno.EADDRNOTAVAIL
    assert f"port {port}" in str(raised.value)
    assert server.listening_port == 0


def test_start_with_an_address_of_no_interface_and_with_missing_tls_files(served):
    with pytest.raises(ondrel.Error, match="192.0.2.1"):
        ondrel.Server(port=0, root=str(served), listen_address="192.0.2.1").start()
    tls = ondrel.Server(port=0, root=str(served), listen_address="127.0.0.1", tls_mode=1,
                        tls_certificate_file=str(served / "missing.pem"),
                        tls_key_file=str(served / "missing.key"))
    with pytest.raises(ondrel.Error, match="missing.pem"):
        tls.start()


def test_start_twice_and_stop(server):
    server.start()
    port = server.listening_port
    assert port > 0
    server.start()
    assert server.listening_port == port
    server.stop()
    assert server.listening_port == 0


def test_another_thread_gets_runtime_error(server):
    errors = []

    def use():
        for action in (lambda: server.port, lambda: setattr(server, "port", 1), server.start,
                       lambda: server.on_login(None), server.serve_forever):
            try:
                action()
                errors.append(None)
            except RuntimeError as error:
                errors.append(str(error))

    thread = threading.Thread(target=use)
    thread.start()
    thread.join(20)
    assert len(errors) == 5 and all(error and "thread" in error for error in errors)


def test_user_from_another_thread_gets_runtime_error(server):
    kept = []
    server.on_login(lambda user, decision: kept.append(user))
    serve_while(server, lambda port: logged_in(port).quit())
    errors = []
    def read_name():
        errors.append(pytest.raises(RuntimeError, lambda: kept[0].name))

    thread = threading.Thread(target=read_name)
    thread.start()
    thread.join(20)
    assert len(errors) == 1
    assert kept[0].name == "alice"


def test_server_with_a_handler_that_refers_to_it_is_collected(served):
    server = ondrel.Server(port=0, root=str(served), listen_address="127.0.0.1")

    @server.on_login
    def login(user, decision):
        server.shutdown()  # the closure holds the server: a cycle

    server.start()
    port = server.listening_port
    gone = weakref.ref(server)
    del server, login
    gc.collect()
    assert gone() is None
    with pytest.raises(OSError):  # nobody listens there any more
        socket.create_connection(("127.0.0.1", port), timeout=5).close()


def test_server_dropped_inside_its_own_handler_ends_after_the_event(served):
    holder = {"server": ondrel.Server(port=0, root=str(served), listen_address="127.0.0.1")}
    gone = weakref.ref(holder["server"])
    seen = []

    @holder["server"].on_login
    def login(user, decision):
        seen.append(user.name)
        holder.clear()  # the last reference to the server goes while it runs this event
        gc.collect()

    holder["server"].start()
    port = holder["server"].listening_port
    replies = []

    def client():
        try:
            session = connect(port)
            replies.append(session.login("alice", "secret"))
        except Exception as error:  # the server may be gone before it answers
            replies.append(repr(error))

    thread = threading.Thread(target=client)
    thread.start()
    deadline = time.monotonic() + CLIENT_TIMEOUT
    while thread.is_alive() and time.monotonic() < deadline:
        ondrel.pump(0.05)
    thread.join(CLIENT_TIMEOUT)
    for _ in range(5):  # what was left for after the event
        ondrel.pump(0.01)
    del login
    gc.collect()
    assert seen == ["alice"] and len(replies) == 1
    assert gone() is None
    with pytest.raises(OSError):
        socket.create_connection(("127.0.0.1", port), timeout=5).close()


def pump_while_alive(thread):
    deadline = time.monotonic() + CLIENT_TIMEOUT
    while thread.is_alive() and time.monotonic() < deadline:
        ondrel.pump(0.05)
    thread.join(CLIENT_TIMEOUT)


def test_server_dropped_on_another_thread_ends_on_its_own_thread(served):
    box = [ondrel.Server(port=0, root=str(served), listen_address="127.0.0.1")]
    gone = weakref.ref(box[0])
    owner = threading.get_ident()
    logouts = []
    box[0].on_login(lambda user, decision: None)
    box[0].on_logout(lambda user: logouts.append(threading.get_ident()))
    box[0].start()
    port = box[0].listening_port
    sessions = []
    client = threading.Thread(target=lambda: sessions.append(logged_in(port)))
    client.start()
    pump_while_alive(client)
    assert len(sessions) == 1
    dropper = threading.Thread(target=box.clear)  # the last reference goes there
    dropper.start()
    dropper.join(CLIENT_TIMEOUT)
    for _ in range(5):
        ondrel.pump(0.02)
    assert gone() is None and logouts == [owner]
    with pytest.raises((EOFError, OSError)):  # closed, not answered with stray bytes
        sessions[0].voidcmd("NOOP")


def test_server_dropped_in_a_handler_that_pumps_ends_after_the_event(served):
    holder = {"server": ondrel.Server(port=0, root=str(served), listen_address="127.0.0.1")}
    gone = weakref.ref(holder["server"])

    @holder["server"].on_login
    def login(user, decision):
        holder.clear()
        ondrel.pump(0)  # runs posted work inside the event: the server must outlive it
        decision.refuse("530 Not now.")

    holder["server"].start()
    port = holder["server"].listening_port
    replies = []

    def client():
        with pytest.raises(ftplib.error_perm) as refused:
            connect(port).login("alice", "secret")
        replies.append(str(refused.value))

    thread = threading.Thread(target=client)
    thread.start()
    pump_while_alive(thread)
    for _ in range(5):
        ondrel.pump(0.01)
    del login
    gc.collect()
    assert replies == ["530 Not now."] and gone() is None


def test_ctrl_c_in_a_logout_handler_is_raised_by_the_stop_that_ran_it(server):
    server.on_login(lambda user, decision: None)

    @server.on_logout
    def logout(user):
        raise KeyboardInterrupt("from logout")

    server.start()
    port = server.listening_port
    client = threading.Thread(target=lambda: logged_in(port))
    client.start()
    pump_while_alive(client)
    with pytest.raises(KeyboardInterrupt, match="from logout"):
        server.stop()
    assert ondrel.pump(0) >= 0  # nothing left over for a later pump
