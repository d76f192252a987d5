#!/usr/bin/env python3
"""The key watch of a directory scan under a real pseudo-terminal.

Usage: pty_scan_test.py QUINDLE

quindle runs in a fresh directory whose first D64 entry is a FIFO: opening it blocks the
scan inside its first file until the test opens the other end, so that a key press or a
signal arrives at a known point without any timing assumption.
"""
import fcntl
import os
import select
import shutil
import signal
import sys
import tempfile
import termios
import time
import unittest

QUINDLE = ""
TIMEOUT = 20.0

BANNER = "Quindle v1.3g (Release): Dump mode\nWarning- contents under pressure!\n\n"
CANCELLED = "\nUser cancelled\n"
DONE = "\n\nDone.\n"


def wait_for(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.002)


class Run:
    """quindle -cc -d in a fresh directory, with stdin on a new pseudo-terminal that is its
    controlling terminal (or on /dev/null), and stdout and stderr captured in files."""

    def __init__(self, terminal):
        self.dir = tempfile.mkdtemp(prefix="quindle-pty-")
        self.base = os.path.realpath(self.dir) + "/"
        os.mkfifo(os.path.join(self.dir, "a.d64"))
        os.mkdir(os.path.join(self.dir, "b.d64"))
        with open(os.path.join(self.dir, "x.prg"), "wb") as f:
            f.write(b"abc")
        self.master, self.slave = os.openpty() if terminal else (None, None)
        self.before = termios.tcgetattr(self.slave) if terminal else None
        self.out_path = os.path.join(self.dir, "..", os.path.basename(self.dir) + ".out")
        self.err_path = os.path.join(self.dir, "..", os.path.basename(self.dir) + ".err")
        self.status = None
        out_fd = os.open(self.out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        err_fd = os.open(self.err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        self.pid = os.fork()
        if self.pid == 0:
            try:
                os.setsid()
                if terminal:
                    fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
                    os.dup2(self.slave, 0)
                else:
                    os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
                os.dup2(out_fd, 1)
                os.dup2(err_fd, 2)
                os.chdir(self.dir)
                for sig in (signal.SIGINT, signal.SIGPIPE):
                    signal.signal(sig, signal.SIG_DFL)
                os.execv(QUINDLE, [QUINDLE, "-cc", "-d"])
            finally:
                os._exit(127)
        os.close(out_fd)
        os.close(err_fd)

    def lflag(self):
        return termios.tcgetattr(self.slave)[3]

    def wait_until_watching(self):
        """Until the scan has put the terminal into its mode (its handlers come first)."""
        wait_for(lambda: not self.lflag() & termios.ICANON, "non-canonical mode")

    def byte_waiting(self):
        return bool(select.select([self.slave], [], [], 0)[0])

    def signals(self, field):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1], 16)
        return 0

    def catches_sigint(self):
        """Whether quindle itself (not the forked test before exec) catches SIGINT."""
        try:
            if os.readlink("/proc/%d/exe" % self.pid) != os.path.realpath(QUINDLE):
                return False
        except OSError:
            return False
        return bool(self.signals("SigCgt") & (1 << (signal.SIGINT - 1)))

    def sigint_pending(self):
        bit = 1 << (signal.SIGINT - 1)
        return bool((self.signals("SigPnd") | self.signals("ShdPnd")) & bit)

    def release_fifo(self):
        """Opens the FIFO's other end, which lets the scan go on with an empty file."""
        path = os.path.join(self.dir, "a.d64")
        fd = None

        def try_open():
            nonlocal fd
            try:
                fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            except OSError:
                return False
            return True

        wait_for(try_open, "quindle to open the FIFO")
        os.close(fd)

    def wait(self):
        def exited():
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == 0:
                return False
            self.status = status
            return True

        wait_for(exited, "quindle to end")
        with open(self.out_path, "rb") as f:
            self.out = f.read().decode("latin-1")
        with open(self.err_path, "rb") as f:
            self.err = f.read().decode("latin-1")

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        for fd in (self.master, self.slave):
            if fd is not None:
                os.close(fd)
        for p in (self.out_path, self.err_path):
            if os.path.exists(p):
                os.remove(p)
        shutil.rmtree(self.dir, ignore_errors=True)


class PtyScanTest(unittest.TestCase):
    def start(self, terminal=True):
        run = Run(terminal)
        self.addCleanup(run.close)
        return run

    def assert_cancelled_after_first_file(self, run):
        """The scan stopped after a.d64, and the run ended normally."""
        self.assertTrue(os.WIFEXITED(run.status) and os.WEXITSTATUS(run.status) == 0, run.err)
        dir_line = "Dir: " + run.base + "\n"
        head = BANNER + dir_line
        tail = CANCELLED + dir_line * 7 + DONE
        self.assertTrue(run.err.startswith(head), run.err)
        self.assertTrue(run.err.endswith(tail), run.err)
        first_file = run.err[len(head):len(run.err) - len(tail)]
        self.assertIn(run.base + "a.d64", first_file, "the driver's messages for a.d64")
        self.assertNotIn("b.d64", first_file, "b.d64 comes after the cancel")
        self.assertNotIn("Dir: ", first_file)
        self.assertRegex(run.out, r"\AC64 \d\.\d\d\n\Z", "no dump line after the cancel")

    def test_key_press_cancels_and_terminal_is_restored(self):
        run = self.start()
        run.wait_until_watching()
        lflag = run.lflag()
        self.assertFalse(lflag & termios.ECHO, "no echo while watching")
        self.assertTrue(lflag & termios.ISIG, "Ctrl-C still makes a signal")
        os.write(run.master, b"k")
        wait_for(run.byte_waiting, "the key to reach the terminal")
        run.release_fifo()
        run.wait()
        self.assert_cancelled_after_first_file(run)
        self.assertEqual(termios.tcgetattr(run.slave), run.before, "terminal settings restored")
        self.assertTrue(run.byte_waiting(), "the key is never read")

    def test_ctrl_c_cancels_and_the_run_ends_normally(self):
        run = self.start()
        run.wait_until_watching()
        # The byte after Ctrl-C shows that the terminal has sent the signal; it is taken
        # away again, so that only the signal is left as the key.
        os.write(run.master, b"\x03s")
        wait_for(run.byte_waiting, "the terminal to handle Ctrl-C")
        self.assertEqual(os.read(run.slave, 1), b"s")
        run.release_fifo()
        run.wait()
        self.assert_cancelled_after_first_file(run)
        self.assertTrue(run.err.endswith("\n\nDone.\n"))
        self.assertEqual(termios.tcgetattr(run.slave), run.before, "terminal settings restored")

    def test_normal_end_restores_the_terminal(self):
        run = self.start()
        run.wait_until_watching()
        run.release_fifo()
        run.wait()
        self.assertTrue(os.WIFEXITED(run.status), run.err)
        self.assertNotIn(CANCELLED, run.err)
        self.assertEqual(run.err.count("Dir: " + run.base + "\n"), 8, run.err)
        self.assertTrue(run.out.endswith("\nx.prg;;;;;001;352441C2\n"), run.out)
        self.assertEqual(termios.tcgetattr(run.slave), run.before, "terminal settings restored")

    @unittest.skipUnless(os.path.exists("/proc/self/status"), "needs /proc")
    def test_signals_that_end_the_program_restore_the_terminal(self):
        for title, first, final in (("a second Ctrl-C", b"\x03", signal.SIGINT),
                                    ("SIGTERM", None, signal.SIGTERM),
                                    ("SIGHUP", None, signal.SIGHUP)):
            with self.subTest(title):
                run = self.start()
                run.wait_until_watching()
                if first is not None:
                    os.write(run.master, first + b"s")
                    wait_for(run.byte_waiting, "the terminal to handle Ctrl-C")
                    os.read(run.slave, 1)
                    # Two signals pending at once would count as one.
                    wait_for(lambda: not run.sigint_pending(), "the first Ctrl-C to arrive")
                    os.write(run.master, first)
                else:
                    os.kill(run.pid, final)
                run.wait()
                self.assertTrue(os.WIFSIGNALED(run.status), run.err)
                self.assertEqual(os.WTERMSIG(run.status), final)
                self.assertEqual(run.err, BANNER + "Dir: " + run.base + "\n", "ended at once")
                self.assertEqual(termios.tcgetattr(run.slave), run.before,
                                 "terminal settings restored")

    @unittest.skipUnless(os.path.exists("/proc/self/status"), "needs /proc")
    def test_sigint_without_a_terminal_cancels(self):
        run = self.start(terminal=False)
        wait_for(lambda: run.catches_sigint(), "the key watch to begin")
        os.kill(run.pid, signal.SIGINT)  # pending on return: handled before the scan goes on
        run.release_fifo()
        run.wait()
        self.assert_cancelled_after_first_file(run)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    QUINDLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
