"""Read the shared scene block of a corvessa-server from Python.

Standard library only (ctypes over the C ABI of libcorvessa):

    import corvessa
    block = corvessa.open("synthetic")
    print(block.read())                      # the current snapshot
    frame = block.wait_newer(0, 1.0)         # first frame newer than 0, or None
    for frame in block: ...                  # every new frame, as it comes
    scene = block.read_scene()               # with the users' ids, without the mutex
    for scene in block.scenes(): ...         # every new scene, as it comes

The library is found through the environment variable CORVESSA_LIBRARY (a
path); else an installed module takes the library installed with it (its
path recorded by cmake --install), and only a module in the source tree
looks for a build tree beside it (../build*/lib, the most recently built one,
since the scripts keep several); else the system's loader finds
libcorvessa.so.0.
"""

import ctypes
import ctypes.util
import dataclasses
import glob
import os

POINTS_CAPACITY = 10
CLIENT_UPDATED = 1

OK = 0
LOCK_TIMEOUT = 0x21002
DAMAGED_BLOCK = 0x25001
NO_PUBLICATION = 0x25002
WAIT_TIMEOUT = 0x25003
NOT_NEWER = 0x25004

WRITERS = {0: "none", 1: "server", 2: "client"}
MODES = {0: "unknown", 1: "serving", 2: "standby"}
CONNECTION_CAPACITY = 264

# Longest single wait of an iteration, so that Ctrl-C is seen promptly.
_ITERATION_WAIT_S = 1.0


class CorvessaError(Exception):
    """A call of the library failed; `status` is its status number."""

    def __init__(self, what, status):
        super().__init__(f"{what}: {_status_text(status)} (0x{status:X})")
        self.status = status


class DamagedBlockError(CorvessaError):
    """The block's pointCount exceeds 10; its points are not trusted."""


class NotNewerError(CorvessaError):
    """A publication whose timestamp is not above the block's: refused, so
    that readers never see time go back."""


class _Point(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int32), ("y", ctypes.c_int32), ("z", ctypes.c_int32)]


class _Snapshot(ctypes.Structure):
    _fields_ = [
        ("timestamp", ctypes.c_uint64),
        ("pointCount", ctypes.c_uint32),
        ("flags", ctypes.c_uint32),
        ("points", _Point * POINTS_CAPACITY),
        ("blockPointCount", ctypes.c_uint32),
    ]


class _User(ctypes.Structure):
    _fields_ = [
        ("label", ctypes.c_uint32),
        ("pixelCount", ctypes.c_uint32),
        ("left", ctypes.c_uint16), ("top", ctypes.c_uint16),
        ("right", ctypes.c_uint16), ("bottom", ctypes.c_uint16),
        ("centroidX", ctypes.c_float), ("centroidY", ctypes.c_float),
    ]


class _Scene(ctypes.Structure):
    _fields_ = [
        ("frame", _Snapshot),
        ("users", _User * POINTS_CAPACITY),
        ("sideAgrees", ctypes.c_uint32),
        ("writerRole", ctypes.c_uint32),
        ("writerPid", ctypes.c_uint32),
        ("serverMode", ctypes.c_uint32),
        ("frameCounter", ctypes.c_uint64),
        ("heartbeatUs", ctypes.c_uint64),
        ("noClientsExitUs", ctypes.c_uint32),
        ("noClientsTakeOverUs", ctypes.c_uint32),
        ("frameRate", ctypes.c_float),
        ("sequence", ctypes.c_uint32),
        ("connection", ctypes.c_char * CONNECTION_CAPACITY),
        ("mapWidth", ctypes.c_uint32),
        ("mapHeight", ctypes.c_uint32),
    ]


@dataclasses.dataclass(frozen=True)
class User:
    """The user of one point."""

    id: int  # the user's label, 1..9, kept while the user stays in view
    pixels: int
    box: tuple  # (left, top, right, bottom), inclusive
    centroid: tuple  # (x, y), sub-pixel


@dataclasses.dataclass(frozen=True)
class Snapshot:
    """One consistent copy of the block."""

    timestamp: int  # frame time, microseconds of the sensor's clock
    flags: int
    points: list  # [(x, y, z), ...], one per user

    @property
    def client_updated(self):
        """True when a client, not the server, wrote this frame."""
        return bool(self.flags & CLIENT_UPDATED)


@dataclasses.dataclass(frozen=True)
class Scene(Snapshot):
    """A snapshot with what the side object tells about it. When
    side_agrees is False the last writer wrote only the block (a client
    older than the side object): the block is trusted, ids are None and
    users empty."""

    ids: list = dataclasses.field(default_factory=list)  # per point: id, or None if not known
    users: list = dataclasses.field(default_factory=list)  # per point: User
    side_agrees: bool = False
    writer: str = "none"  # of the last write through the side object
    writer_pid: int = 0
    mode: str = "unknown"  # the server's, as that writer knew it
    frame_rate: float = 0.0
    frame_counter: int = 0
    heartbeat_us: int = 0  # CLOCK_MONOTONIC microseconds of that write
    map_size: tuple = (0, 0)


# cmake --install replaces None with the path of the installed library,
# relative to the installed module.
_INSTALLED_LIBRARY = None


def _find_library():
    explicit = os.environ.get("CORVESSA_LIBRARY")
    if explicit:
        return explicit
    here = os.path.dirname(os.path.abspath(__file__))
    if _INSTALLED_LIBRARY is not None:
        # Never a build tree's: a missing one fails, naming the path.
        return os.path.normpath(os.path.join(here, _INSTALLED_LIBRARY))
    source_tree = os.path.dirname(here)
    if os.path.isfile(os.path.join(source_tree, "CMakeLists.txt")):
        built = glob.glob(os.path.join(source_tree, "build*", "lib", "libcorvessa.so"))
        if built:
            return max(built, key=os.path.getmtime)
    return ctypes.util.find_library("corvessa") or "libcorvessa.so.0"


def _load():
    library = ctypes.CDLL(_find_library())
    block_p = ctypes.c_void_p
    library.CorvessaOpenBlock.argtypes = [ctypes.c_char_p, ctypes.POINTER(block_p)]
    library.CorvessaOpenBlock.restype = ctypes.c_uint32
    library.CorvessaCloseBlock.argtypes = [block_p]
    library.CorvessaCloseBlock.restype = None
    library.CorvessaReadSnapshot.argtypes = [block_p, ctypes.POINTER(_Snapshot)]
    library.CorvessaReadSnapshot.restype = ctypes.c_uint32
    library.CorvessaWaitNewer.argtypes = [
        block_p, ctypes.c_uint64, ctypes.c_uint32, ctypes.POINTER(_Snapshot)]
    library.CorvessaWaitNewer.restype = ctypes.c_uint32
    library.CorvessaPublish.argtypes = [
        block_p, ctypes.c_uint64, ctypes.POINTER(_Point), ctypes.c_uint32]
    library.CorvessaPublish.restype = ctypes.c_uint32
    library.CorvessaReadScene.argtypes = [block_p, ctypes.POINTER(_Scene)]
    library.CorvessaReadScene.restype = ctypes.c_uint32
    library.CorvessaWaitScene.argtypes = [
        block_p, ctypes.c_uint64, ctypes.c_uint32, ctypes.POINTER(_Scene)]
    library.CorvessaWaitScene.restype = ctypes.c_uint32
    library.CorvessaVersion.argtypes = []
    library.CorvessaVersion.restype = ctypes.c_uint32
    library.CorvessaStatusText.argtypes = [ctypes.c_uint32]
    library.CorvessaStatusText.restype = ctypes.c_char_p
    return library


_lib = _load()


def _status_text(status):
    return _lib.CorvessaStatusText(status).decode(errors="replace")


def _check(what, status):
    if status == DAMAGED_BLOCK:
        raise DamagedBlockError(what, status)
    if status == NOT_NEWER:
        raise NotNewerError(what, status)
    if status != OK:
        raise CorvessaError(what, status)


def _while_locked_elsewhere(call, *args):
    """call(*args), made again for as long as it fails because another process
    holds the block's mutex (each try waits 100 ms for it, so this never spins)."""
    while True:
        try:
            return call(*args)
        except CorvessaError as error:
            if error.status != LOCK_TIMEOUT:
                raise


def _to_snapshot(raw):
    points = [(p.x, p.y, p.z) for p in raw.points[: raw.pointCount]]
    return Snapshot(timestamp=raw.timestamp, flags=raw.flags, points=points)


def _to_scene(raw):
    frame = raw.frame
    count = frame.pointCount
    agrees = bool(raw.sideAgrees)
    users = [User(id=u.label, pixels=u.pixelCount, box=(u.left, u.top, u.right, u.bottom),
                  centroid=(u.centroidX, u.centroidY))
             for u in raw.users[:count]] if agrees else []
    return Scene(timestamp=frame.timestamp, flags=frame.flags,
                 points=[(p.x, p.y, p.z) for p in frame.points[:count]],
                 ids=[u.id or None for u in users] if agrees else [None] * count,
                 users=users, side_agrees=agrees,
                 writer=WRITERS.get(raw.writerRole, "none"), writer_pid=raw.writerPid,
                 mode=MODES.get(raw.serverMode, "unknown"), frame_rate=raw.frameRate,
                 frame_counter=raw.frameCounter, heartbeat_us=raw.heartbeatUs,
                 map_size=(raw.mapWidth, raw.mapHeight))


def _timeout_ms(timeout_s):
    return max(0, min(int(timeout_s * 1000 + 0.999), 0xFFFFFFFF))


def version():
    """The library's version as (major, minor, patch)."""
    number = _lib.CorvessaVersion()
    return (number >> 16, (number >> 8) & 0xFF, number & 0xFF)


class Block:
    """A sensor's open shared block. Use open() to make one."""

    def __init__(self, connection):
        self._handle = None
        # ctypes would cut the name at the NUL and open another sensor's block.
        if "\0" in connection:
            raise ValueError(f"a connection string has no NUL character: {connection!r}")
        handle = ctypes.c_void_p()
        _check(f"opening the block of {connection!r}",
               _lib.CorvessaOpenBlock(connection.encode(), ctypes.byref(handle)))
        self._handle = handle
        self.connection = connection

    def close(self):
        """Closes the handle; the block lives on in other processes."""
        if self._handle:
            _lib.CorvessaCloseBlock(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        self.close()

    def _live_handle(self):
        if not self._handle:
            raise ValueError("the block is closed")
        return self._handle

    def read(self):
        """The current snapshot. Raises DamagedBlockError for a damaged block,
        CorvessaError when the mutex cannot be had within 100 ms."""
        raw = _Snapshot()
        _check("reading the block", _lib.CorvessaReadSnapshot(self._live_handle(), ctypes.byref(raw)))
        return _to_snapshot(raw)

    def wait_newer(self, timestamp, timeout_s):
        """The first snapshot newer than `timestamp`, or None when none came
        within timeout_s seconds. Waits without polling."""
        raw = _Snapshot()
        status = _lib.CorvessaWaitNewer(self._live_handle(), timestamp, _timeout_ms(timeout_s),
                                        ctypes.byref(raw))
        if status in (NO_PUBLICATION, WAIT_TIMEOUT):
            return None
        _check("waiting for a frame", status)
        return _to_snapshot(raw)

    def read_scene(self):
        """The current Scene, read without the block's mutex (unless only the
        block was written). Raises as read() does."""
        raw = _Scene()
        _check("reading the scene", _lib.CorvessaReadScene(self._live_handle(), ctypes.byref(raw)))
        return _to_scene(raw)

    def wait_scene(self, timestamp, timeout_s):
        """The first Scene newer than `timestamp`, or None when none came
        within timeout_s seconds. Sleeps on the side object's futex (spinning
        briefly around the frame its writer's rate predicts, as
        CorvessaWaitScene does), never on the block's mutex."""
        raw = _Scene()
        status = _lib.CorvessaWaitScene(self._live_handle(), timestamp, _timeout_ms(timeout_s),
                                        ctypes.byref(raw))
        if status in (NO_PUBLICATION, WAIT_TIMEOUT):
            return None
        _check("waiting for a scene", status)
        return _to_scene(raw)

    def scenes(self):
        """Every Scene published after this call, in order; never ends by itself."""
        last = self.read_scene().timestamp
        while True:
            scene = self.wait_scene(last, _ITERATION_WAIT_S)
            if scene is not None:
                last = scene.timestamp
                yield scene

    def __iter__(self):
        """Every frame published after this call, in order; never ends by itself:
        a mutex held elsewhere for longer than its wait only delays the next frame."""
        return self._frames_after(_while_locked_elsewhere(self.read).timestamp)

    def _frames_after(self, last):
        while True:
            frame = _while_locked_elsewhere(self.wait_newer, last, _ITERATION_WAIT_S)
            if frame is not None:
                last = frame.timestamp
                yield frame

    def publish(self, timestamp, points):
        """Writes a frame as a client that has taken the analysis over: the
        timestamp, up to 10 (x, y, z) points, and the ClientUpdated flag.
        Raises NotNewerError when the timestamp is not above the block's."""
        raw = (_Point * POINTS_CAPACITY)()
        if len(points) > POINTS_CAPACITY:
            raise ValueError(f"at most {POINTS_CAPACITY} points, got {len(points)}")
        for entry, (x, y, z) in zip(raw, points):
            entry.x, entry.y, entry.z = x, y, z
        _check("publishing on the block",
               _lib.CorvessaPublish(self._live_handle(), timestamp, raw, len(points)))


def open(connection):  # pylint: disable=redefined-builtin
    """Opens the shared block of the sensor with this connection string (the
    server's first argument). Creates it when no server has yet."""
    return Block(connection)
