"""Handlers in Python decide what the server does: logins, the file a download sends,
the lines of a listing, commands; their exceptions refuse (a login) or are ignored,
and the objects they get stop working once they return."""

import ftplib
import io
import os

import pytest

import ondrel
from helpers import accept_alice, connect, logged_in, serve_while


def try_login(port, name, password):
    client = connect(port)
    try:
        return client.login(name, password)
    except ftplib.error_perm as refusal:
        return str(refusal)
    finally:
        client.close()



def listing(port, encoding="utf-8"):
    """The LIST lines a logged-in client gets."""
    client = logged_in(port, encoding=encoding)
    lines = []
    client.retrlines("LIST", lines.append)
    client.quit()
    return lines

def test_login_handler_decides_and_sees_the_credentials(server):
    seen = []

    @server.on_login
    def login(user, decision):
        seen.append((user.name, user.password, user.address))
        if (user.name, user.password) != ("alice", "secret"):
            decision.refuse("530 Not you.")
        assert decision.refused == ((user.name, user.password) != ("alice", "secret"))

    assert login.__name__ == "login", "the decorator returns the function unchanged"
    replies = serve_while(
        server, lambda port: [try_login(port, "alice", "secret"), try_login(port, "alice", "wrong")]
    )
    assert replies[0].startswith("230")
    assert replies[1] == "530 Not you."
    assert seen == [("alice", "secret", "127.0.0.1"), ("alice", "wrong", "127.0.0.1")]


def test_unset_login_handler_refuses_everyone(server):
    server.on_login(lambda user, decision: None)
    assert server.on_login(None) is None
    reply = serve_while(server, lambda port: try_login(port, "alice", "secret"))
    assert reply.startswith("530")


def test_exception_in_login_handler_refuses_and_server_keeps_serving(server, capfd):
    calls = []

    @server.on_login
    def login(user, decision):
        calls.append(user.name)
        if user.name == "broken":
            raise LookupError("the user database is down")

    replies = serve_while(
        server, lambda port: [try_login(port, "broken", "x"), try_login(port, "alice", "secret")]
    )
    assert replies[0].startswith("530")
    assert replies[1].startswith("230")
    assert calls == ["broken", "alice"]
    stderr = capfd.readouterr().err
    assert "on_login" in stderr
    assert "Traceback" in stderr and "LookupError: the user database is down" in stderr


def test_exception_in_other_handler_leaves_the_event_as_unheard(server, served, capfd):
    (served / "a.txt").write_bytes(b"alpha")
    accept_alice(server)

    @server.on_get_file
    def get_file(user, request):
        request.refuse("550 Never.")
        raise RuntimeError("after refusing")

    def download(port):
        client = logged_in(port)
        try:
            data = io.BytesIO()
            client.retrbinary("RETR a.txt", data.write)
            return data.getvalue()
        except ftplib.error_perm as refusal:
            return str(refusal)

    # What the handler did before it raised stands; the traceback is reported.
    assert serve_while(server, download) == "550 Never."
    assert "RuntimeError: after refusing" in capfd.readouterr().err


def test_get_file_handler_redirects_a_download(server, served):
    (served / "asked.txt").write_bytes(b"asked for")
    (served / "other.txt").write_bytes(b"sent instead")
    accept_alice(server)
    names = []

    @server.on_get_file
    def get_file(user, request):
        names.append(request.filename)
        if request.filename.endswith("asked.txt"):
            request.filename = "other.txt"
        assert isinstance(request, ondrel.Decision)

    def download(port):
        client = logged_in(port)
        data = io.BytesIO()
        client.retrbinary("RETR asked.txt", data.write)
        client.quit()
        return data.getvalue()

    assert serve_while(server, download) == b"sent instead"
    assert names == ["asked.txt"]


def test_dir_item_handler_hides_and_rewrites_entries(server, served):
    for name in ("visible.txt", ".hidden", "secret.key", "renamed.txt"):
        (served / name).write_bytes(b"x")
    accept_alice(server)
    lefts = []

    @server.on_dir_item
    def dir_item(user, item):
        lefts.append(item.files_left)
        if item.line.endswith((".hidden", "secret.key")):
            item.hide()
        elif item.line.endswith("renamed.txt"):
            item.line = item.line.replace("renamed.txt", "shown-as.txt")

    lines = serve_while(server, listing)
    names = sorted(line.split()[-1] for line in lines)
    assert names == ["shown-as.txt", "visible.txt"]
    assert sorted(lefts) == [0, 1, 2, 3]


def test_many_listing_entries_share_one_reused_wrapper(server, served):
    for index in range(200):
        (served / f"f{index:03}").write_bytes(b"")
    accept_alice(server)
    items, users = set(), set()

    @server.on_dir_item
    def dir_item(user, item):
        items.add(id(item))
        users.add(id(user))
        if item.line.endswith("7"):
            item.hide()

    lines = serve_while(server, listing)
    assert len(lines) == 180
    assert len(items) == 1 and len(users) == 1


def test_event_objects_are_invalid_after_their_handler(server, served):
    (served / "a.txt").write_bytes(b"alpha")
    kept = {}

    @server.on_login
    def login(user, decision):
        kept["user"], kept["decision"] = user, decision

    @server.on_get_file
    def get_file(user, request):
        kept["request"] = request

    @server.on_dir_item
    def dir_item(user, item):
        kept["item"] = item

    @server.on_user_command
    def user_command(user, command):
        kept["command"] = command

    def session(port):
        client = logged_in(port)
        client.retrbinary("RETR a.txt", lambda data: None)
        client.retrlines("LIST", lambda line: None)
        client.quit()

    serve_while(server, session)
    uses = {
        "decision": [lambda d: d.refuse(), lambda d: d.refused],
        "request": [
            lambda r: r.filename,
            lambda r: setattr(r, "filename", "x"),
            lambda r: r.refuse(),
        ],
        "item": [lambda i: i.line, lambda i: i.hide(), lambda i: i.files_left],
        "command": [lambda c: c.command, lambda c: c.parameters, lambda c: c.cancel()],
    }
    for name, calls in uses.items():
        for use in calls:
            with pytest.raises(RuntimeError, match="no longer valid"):
                use(kept[name])
    # The user may be kept: it still answers after the session.
    assert kept["user"].name == "alice"


def test_users_compare_equal_per_client_across_events(server, served):
    (served / "a.txt").write_bytes(b"alpha")
    accept_alice(server)
    seen = []
    server.on_logout(seen.append)
    server.on_get_file(lambda user, request: seen.append(user))

    def interleaved_clients(port):
        # Events of two clients alternate, so one client's events get distinct wrappers.
        clients = [logged_in(port), logged_in(port)]
        for client in clients + clients:
            client.retrbinary("RETR a.txt", lambda data: None)
        for client in clients:
            client.quit()

    serve_while(server, interleaved_clients)
    by_client = {}
    for user in seen:
        by_client.setdefault(user, []).append(user)
    assert len(by_client) == 2 and len(seen) == 6
    for users in by_client.values():
        assert len(users) == 3
        assert len({id(user) for user in users}) > 1, "one client's events had distinct wrappers"
        assert len({hash(user) for user in users}) == 1
    first, second = by_client
    assert first != second and first != "alice"


def test_file_request_refusal_and_transfer_finished(server, served):
    accept_alice(server)
    finished = []

    @server.on_put_file
    def put_file(user, request):
        if request.filename.endswith(".exe"):
            request.refuse("553 No programs.")

    @server.on_transfer_finished
    def transfer_finished(user, filename, direction, successful):
        finished.append((os.path.basename(filename), direction, successful, user.bytes_transferred))

    def session(port):
        client = logged_in(port)
        client.storbinary("STOR up.txt", io.BytesIO(b"12345"))
        client.retrbinary("RETR up.txt", lambda data: None)
        try:
            client.storbinary("STOR bad.exe", io.BytesIO(b"MZ"))
            refusal = None
        except ftplib.error_perm as error:
            refusal = str(error)
        client.quit()
        return refusal

    assert serve_while(server, session) == "553 No programs."
    assert (served / "up.txt").read_bytes() == b"12345"
    assert not (served / "bad.exe").exists()
    assert finished == [("up.txt", "sent", True, 5), ("up.txt", "received", True, 5)]


# decorator, the client's command, what the handler is given besides the user and the
# decision (file requests give their file name through the request)
REFUSABLE = [
    ("on_change_dir", "CWD sub", ["sub"]),
    ("on_make_dir", "MKD new", ["new"]),
    ("on_remove_dir", "RMD sub", ["sub"]),
    ("on_delete_file", "DELE a.txt", []),
    ("on_rename_file", "RNTO b.txt", ["a.txt", "b.txt"]),
]


@pytest.mark.parametrize("decorator,line,expected", REFUSABLE)
def test_each_refusable_event_reaches_its_handler(server, served, decorator, line, expected):
    (served / "sub").mkdir()
    (served / "a.txt").write_bytes(b"alpha")
    accept_alice(server)
    seen = []

    def handler(user, *arguments):
        decision = arguments[-1]
        if isinstance(decision, ondrel.FileRequest):
            seen.append(decision.filename)
        seen.extend(os.path.basename(argument.rstrip("/")) for argument in arguments[:-1])
        decision.refuse("550 Refused by " + decorator + ".")

    getattr(server, decorator)(handler)

    def session(port):
        client = logged_in(port)
        if line.startswith("RNTO"):
            client.sendcmd("RNFR a.txt")
        try:
            return client.sendcmd(line)
        except ftplib.error_perm as refusal:
            return str(refusal)
        finally:
            client.close()

    assert serve_while(server, session) == "550 Refused by " + decorator + "."
    assert [os.path.basename(name) for name in seen] == (expected or ["a.txt"])
    assert (served / "sub").is_dir() and (served / "a.txt").exists()
    assert not (served / "new").exists() and not (served / "b.txt").exists()


def test_command_handlers_answer_and_rewrite(server, served):
    (served / "sub").mkdir()
    accept_alice(server)

    @server.on_site_command
    def site(user, command):
        if command.command.upper().startswith("WHO"):
            user.send_text("200 You are " + user.name + ".")
            command.cancel()

    @server.on_user_command
    def every_line(user, command):
        # CWD elsewhere goes to sub/ instead.
        if command.command.upper() == "CWD" and command.parameters == "elsewhere":
            command.parameters = "sub"

    def session(port):
        client = logged_in(port)
        answers = [client.sendcmd("SITE WHO"), client.cwd("elsewhere"), client.pwd()]
        client.quit()
        return answers

    site_reply, cwd_reply, directory = serve_while(server, session)
    assert site_reply == "200 You are alice."
    assert cwd_reply.startswith("250")
    assert directory.rstrip("/") == "/sub"


def test_names_that_are_not_utf8_survive_byte_for_byte(server, served):
    raw_name = b"caf\xe9.txt"  # Latin-1, not UTF-8
    (served / os.fsdecode(raw_name)).write_bytes(b"x")
    accept_alice(server)
    seen = []

    @server.on_dir_item
    def dir_item(user, item):
        seen.append(item.line)
        item.line = item.line  # written back through str: the same bytes

    lines = serve_while(server, lambda port: listing(port, encoding="latin-1"))
    assert seen[0].endswith("caf\udce9.txt")
    assert lines[0].encode("latin-1").endswith(raw_name)


def test_handler_must_be_callable(server):
    with pytest.raises(TypeError):
        server.on_login("not a function")


def test_debug_handler_traces_lines_without_the_password(server):
    accept_alice(server)
    server.debug_mode = True
    traced = []
    server.on_debug(lambda user, message: traced.append(message))
    serve_while(server, lambda port: logged_in(port).quit())
    assert "USER alice" in traced and "PASS" in traced
    assert not any("secret" in message for message in traced)
    assert any(message.startswith("230") for message in traced)
