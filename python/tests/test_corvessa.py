"""The Python module over the real library, on blocks of this test only."""

import os
import subprocess
import sys
import threading
import time
import unittest

import corvessa

_counter = 0


# Holds the block's mutex of argv[2] from another process for argv[3] seconds,
# through the platform library argv[1]; says "locked" once it has it.
_HOLD_MUTEX = """
import ctypes, sys, time
platform = ctypes.CDLL(sys.argv[1])
mutex = ctypes.c_void_p()
if platform.xnOSCreateNamedMutex(ctypes.byref(mutex), (sys.argv[2] + "-Mutex").encode()) != 0:
    sys.exit("cannot open the mutex")
if platform.xnOSLockMutex(mutex, ctypes.c_uint32(5000)) != 0:
    sys.exit("cannot lock the mutex")
print("locked", flush=True)
time.sleep(float(sys.argv[3]))
platform.xnOSUnLockMutex(mutex)
platform.xnOSCloseMutex(ctypes.byref(mutex))
"""


def unique_connection():
    global _counter
    _counter += 1
    return f"client-python-{os.getpid()}-{_counter}"


class BlockTest(unittest.TestCase):
    def setUp(self):
        self.connection = unique_connection()
        self.block = corvessa.open(self.connection)
        self.addCleanup(self.block.close)

    def publish_later(self, frames, delay_s=0.02):
        """Publishes (timestamp, points) frames from another handle and thread."""
        writer = corvessa.open(self.connection)

        def run():
            for timestamp, points in frames:
                time.sleep(delay_s)
                writer.publish(timestamp, points)
            writer.close()

        thread = threading.Thread(target=run)
        thread.start()
        self.addCleanup(thread.join)

    def test_a_new_block_is_empty(self):
        snapshot = self.block.read()
        self.assertEqual(snapshot, corvessa.Snapshot(timestamp=0, flags=0, points=[]))
        self.assertFalse(snapshot.client_updated)

    def test_publish_is_read_back_from_another_handle(self):
        self.block.publish(1234, [(1, 2, 3), (-4, 5, 0)])
        with corvessa.open(self.connection) as other:
            snapshot = other.read()
        self.assertEqual(snapshot.timestamp, 1234)
        self.assertEqual(snapshot.points, [(1, 2, 3), (-4, 5, 0)])
        self.assertTrue(snapshot.client_updated)

    def test_wait_newer_returns_a_frame_published_meanwhile(self):
        self.block.publish(10, [])
        self.publish_later([(20, [(7, 8, 0)])])
        frame = self.block.wait_newer(10, 20.0)
        self.assertIsNotNone(frame)
        self.assertEqual(frame.timestamp, 20)
        self.assertEqual(frame.points, [(7, 8, 0)])

    def test_wait_newer_gives_none_after_the_timeout(self):
        self.block.publish(10, [])
        start = time.monotonic()
        self.assertIsNone(self.block.wait_newer(10, 0.2))
        self.assertGreaterEqual(time.monotonic() - start, 0.19)
        self.assertEqual(self.block.wait_newer(9, 0.2).timestamp, 10)

    def test_iteration_yields_every_new_frame_in_order(self):
        self.block.publish(100, [])
        frames = iter(self.block)  # from here on
        self.publish_later([(200, [(1, 1, 0)]), (300, [(2, 2, 0)]), (400, [(3, 3, 0)])], 0.05)
        self.assertEqual([next(frames).timestamp for _ in range(3)], [200, 300, 400])

    def test_a_publication_is_described_in_the_side_object(self):
        self.block.publish(1234, [(1, 2, 3)])
        with corvessa.open(self.connection) as other:
            scene = other.read_scene()
        self.assertTrue(scene.side_agrees)
        self.assertEqual((scene.timestamp, scene.points), (1234, [(1, 2, 3)]))
        self.assertEqual(scene.ids, [None])  # publish gives no users
        self.assertEqual((scene.writer, scene.writer_pid, scene.mode),
                         ("client", os.getpid(), "standby"))
        self.assertEqual(scene.frame_counter, 1)

    def test_time_never_goes_back(self):
        self.block.publish(500, [(1, 1, 0)])
        for older in (500, 499, 0):
            with self.assertRaises(corvessa.NotNewerError):
                self.block.publish(older, [(9, 9, 0)])
        scene = self.block.read_scene()
        self.assertEqual((scene.timestamp, scene.points), (500, [(1, 1, 0)]))

    def test_wait_scene_returns_a_scene_published_meanwhile(self):
        self.block.publish(10, [])
        self.publish_later([(20, [(7, 8, 0)])])
        scene = self.block.wait_scene(10, 20.0)
        self.assertIsNotNone(scene)
        self.assertEqual((scene.timestamp, scene.points), (20, [(7, 8, 0)]))
        self.assertIsNone(self.block.wait_scene(20, 0.1))

    def test_version_is_the_headers(self):
        header = os.path.join(os.path.dirname(__file__), "..", "..", "client", "corvessa.h")
        with open(header, encoding="utf-8") as text:
            defines = dict(line.split()[1:3] for line in text
                           if line.startswith("#define CORVESSA_VERSION_"))
        self.assertEqual(corvessa.version(),
                         tuple(int(defines[f"CORVESSA_VERSION_{part}"])
                               for part in ("MAJOR", "MINOR", "PATCH")))

    def hold_mutex_elsewhere(self, seconds):
        """Another process that holds the block's mutex for `seconds` from now."""
        platform = os.path.join(os.path.dirname(os.path.realpath(corvessa._lib._name)),
                                "libtelvaro.so")
        holder = subprocess.Popen(
            [sys.executable, "-c", _HOLD_MUTEX, platform, self.connection, str(seconds)],
            stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait, 30)
        self.addCleanup(holder.stdout.close)
        self.assertEqual(holder.stdout.readline(), "locked\n")
        return holder

    def test_iteration_outlasts_a_mutex_held_elsewhere_for_longer_than_its_wait(self):
        self.block.publish(100, [])
        frames = iter(self.block)
        holder = self.hold_mutex_elsewhere(1.5)
        writer = corvessa.open(self.connection)
        self.addCleanup(writer.close)
        thread = threading.Thread(target=lambda: (holder.wait(30), writer.publish(200, [])))
        thread.start()
        self.addCleanup(thread.join)
        self.assertEqual(next(frames).timestamp, 200)
        self.assertEqual(holder.returncode, 0)

    def test_a_connection_string_with_a_nul_is_refused(self):
        with self.assertRaises(ValueError):
            corvessa.open(self.connection + "\0evil")

    def test_bad_calls_raise(self):
        with self.assertRaises(ValueError):
            self.block.publish(1, [(0, 0, 0)] * 11)
        self.block.close()
        with self.assertRaises(ValueError):
            self.block.read()
        with self.assertRaises(corvessa.CorvessaError) as raised:
            corvessa.open("x" * 300)
        self.assertNotEqual(raised.exception.status, corvessa.OK)
        self.assertIn("opening the block", str(raised.exception))


if __name__ == "__main__":
    unittest.main()
