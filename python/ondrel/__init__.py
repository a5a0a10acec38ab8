"""An embeddable FTP server for Python.

    import hmac
    import ondrel

    server = ondrel.Server(port=2121, root="/srv/ftp")

    @server.on_login
    def login(user, decision):
        # compare_digest takes the time of the length only, whatever the bytes
        given = user.password.encode("utf-8", "surrogateescape")
        if user.name != "alice" or not hmac.compare_digest(given, b"secret"):
            decision.refuse("530 No.")

    server.serve_forever()          # or, inside asyncio: await server.serve()

Every property of a Server is an attribute and a constructor keyword ("root" stands
for root_directory). Each event is a decorator that sets its handler and returns the
function unchanged (server.on_login(None) unsets it):

    on_login(user, decision)                     an unset login handler refuses everyone
    on_logout(user)
    on_debug(user, message)
    on_change_dir / on_make_dir / on_remove_dir(user, directory, decision)
    on_delete_file / on_put_file / on_get_file(user, request)     request: FileRequest
    on_rename_file(user, old_name, new_name, decision)
    on_transfer_finished(user, filename, direction, successful)
        direction is the client's: "sent" (STOR, APPE) or "received" (RETR)
    on_dir_item(user, item)                      item: DirItem, one listing line
    on_site_command / on_unrecognized_command / on_user_command(user, command)
    on_set_file_time(user, time, request)        time: "YYYYMMDDHHMMSS", UTC

The user may be kept, and the users of one client compare equal (and hash alike)
across events, so a dict keyed by user follows a session. A Decision, FileRequest,
DirItem or Command is valid only while its handler runs (RuntimeError afterwards). An exception raised in a handler is printed
with its traceback on sys.stderr and counts as a failed delivery: a login is refused,
any other event goes on as if nobody listened, and the server keeps serving.
KeyboardInterrupt and SystemExit raised in a handler end the pump that ran it.

A Server belongs to the thread that made it; only shutdown() and ondrel.post() may be
called from other threads. Text is str; bytes that are not UTF-8 travel as surrogate
escapes, so names survive byte for byte.
"""

import asyncio
import sys
import traceback

from ._ondrel import (
    Command,
    Decision,
    DirItem,
    Error,
    FileRequest,
    Server,
    User,
    _set_exception_reporter,
    loop_fd,
    post,
    pump,
)

__all__ = [
    "Command",
    "Decision",
    "DirItem",
    "Error",
    "FileRequest",
    "Server",
    "User",
    "loop_fd",
    "post",
    "pump",
]


def _report_handler_exception(event, exception):
    """Prints what a handler raised, as the interpreter prints an unraisable exception."""
    stream = sys.stderr
    if stream is None:
        return
    print(f"Exception in ondrel {event} handler (ignored):", file=stream)
    traceback.print_exception(type(exception), exception, exception.__traceback__, file=stream)
    stream.flush()


_set_exception_reporter(_report_handler_exception)


class _LoopReader:
    """The reader of the ondrel loop's descriptor on one asyncio event loop.

    Each thread has one ondrel loop and one descriptor, so every server served on an
    asyncio loop shares one reader; it pumps whenever the descriptor is readable and
    then ends the serve() of each server whose shutdown was asked for.
    """

    _by_loop = {}

    def __init__(self, event_loop):
        self._event_loop = event_loop
        self._waiting = {}  # server -> the future its serve() awaits
        self._descriptor = loop_fd()
        event_loop.add_reader(self._descriptor, self._on_readable)

    @classmethod
    def join(cls, event_loop, server, future):
        reader = cls._by_loop.get(event_loop)
        if reader is None:
            reader = cls._by_loop[event_loop] = cls(event_loop)
        reader._waiting[server] = future

    @classmethod
    def leave(cls, event_loop, server):
        reader = cls._by_loop.get(event_loop)
        if reader is None:
            return
        reader._waiting.pop(server, None)
        if not reader._waiting:
            event_loop.remove_reader(reader._descriptor)
            del cls._by_loop[event_loop]

    def _on_readable(self):
        try:
            pump(0.0)
        finally:
            for server, future in list(self._waiting.items()):
                if server._is_shutdown_requested and not future.done():
                    future.set_result(None)


async def _serve(self):
    """Serves on the running asyncio loop until shutdown() or cancellation.

    Starts the server (ondrel.Error when it cannot), pumps the ondrel loop whenever its
    descriptor is readable, and on the way out stops the server and removes the reader.
    """
    event_loop = asyncio.get_running_loop()
    self.start()
    future = event_loop.create_future()
    _LoopReader.join(event_loop, self, future)
    try:
        if not self._is_shutdown_requested:
            await future
    finally:
        _LoopReader.leave(event_loop, self)
        self._finish_serving()


Server.serve = _serve
