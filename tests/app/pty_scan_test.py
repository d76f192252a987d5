#!/usr/bin/env python3
"""The key watch of a directory scan under a real pseudo-terminal.

Usage: pty_scan_test.py QUINDLE

quindle runs in a fresh directory with its stderr on a pipe of one page that the test has
filled so that exactly the banner and the first "Dir: " line still fit. quindle writes stderr
unbuffered, one write per message; small writes to a pipe merge into its last page while
they fit, and a write that does not fit waits for a free page. So once the pipe is full,
quindle is held in its first message about its first entry: after the key watch has begun,
before the scan's first key check. There the test presses the key or sends the signal, then
drains the pipe, which lets the scan go on. A signal that only cancels is handled at the
latest when the held write returns, so before the key check; a signal that ends quindle is
awaited before the pipe is drained, since a write that finds room writes before it looks for
signals. Nothing depends on timing.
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
TIMEOUT = 20.0  # only against a hang: every wait below waits for a condition
PAGE = os.sysconf("SC_PAGE_SIZE")
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
F_GETPIPE_SZ = getattr(fcntl, "F_GETPIPE_SZ", 1032)
FILLER = b"#"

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
    controlling terminal (or on /dev/null), stdout captured in a file and stderr on the
    holding pipe."""

    def __init__(self, terminal):
        self.dir = None
        self.master = self.slave = self.err_read = None
        self.out_path = None
        self.pid = None
        self.status = None
        self.err = ""
        try:
            self.launch(terminal)
        except BaseException:
            self.close()
            raise

    def launch(self, terminal):
        self.dir = tempfile.mkdtemp(prefix="quindle-pty-")
        self.base = os.path.realpath(self.dir) + "/"
        # Directories named like images: the driver cannot open them and says so, with the
        # first write after the "Dir: " line.
        os.mkdir(os.path.join(self.dir, "a.d64"))
        os.mkdir(os.path.join(self.dir, "b.d64"))
        with open(os.path.join(self.dir, "x.prg"), "wb") as f:
            f.write(b"abc")
        self.master, self.slave = os.openpty() if terminal else (None, None)
        self.before = termios.tcgetattr(self.slave) if terminal else None
        self.out_path = os.path.join(self.dir, "..", os.path.basename(self.dir) + ".out")
        self.held = (BANNER + "Dir: " + self.base + "\n").encode("latin-1")
        self.err_read, err_write = self.hold_pipe(len(self.held))
        out_fd = os.open(self.out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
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
                os.dup2(err_write, 2)
                os.chdir(self.dir)
                for sig in (signal.SIGINT, signal.SIGPIPE):
                    signal.signal(sig, signal.SIG_DFL)
                os.execv(QUINDLE, [QUINDLE, "-cc", "-d"])
            finally:
                os._exit(127)
        os.close(out_fd)
        os.close(err_write)

    @staticmethod
    def hold_pipe(room):
        """A pipe of one page that holds filler up to `room` bytes before the page's end."""
        read_end, write_end = os.pipe()
        try:
            fcntl.fcntl(write_end, F_SETPIPE_SZ, PAGE)
            if fcntl.fcntl(write_end, F_GETPIPE_SZ) != PAGE:
                raise AssertionError("the pipe does not shrink to one page")
            if not 0 < room < PAGE:
                raise AssertionError("the text before the hold does not fit into a page")
            if os.write(write_end, FILLER * (PAGE - room)) != PAGE - room:
                raise AssertionError("the filler was not written at once")
        except BaseException:
            os.close(read_end)
            os.close(write_end)
            raise
        return read_end, write_end

    def bytes_in_pipe(self):
        buf = bytearray(4)
        fcntl.ioctl(self.err_read, termios.FIONREAD, buf)
        return int.from_bytes(buf, sys.byteorder)

    def wait_until_held(self):
        """Until quindle has written everything before its first message about a.d64: the
        pipe is full, so that message waits until the test drains the pipe."""
        try:
            wait_for(lambda: self.bytes_in_pipe() == PAGE, "quindle to fill its stderr pipe")
        except AssertionError as e:
            self.wait_for_eof()
            raise AssertionError("%s; stderr: %r" % (e, self.err)) from None

    def lflag(self):
        return termios.tcgetattr(self.slave)[3]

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

    def wait_for_eof(self):
        """Drains stderr until quindle closes it; what came after the filler is `err`."""
        data = b""
        deadline = time.monotonic() + TIMEOUT
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.err_read], [], [], left)[0]:
                break
            chunk = os.read(self.err_read, 65536)
            if not chunk:
                break
            data += chunk
        filler = FILLER * (PAGE - len(self.held))
        if not data.startswith(filler):
            raise AssertionError("the filler did not come back first: %r" % data[:PAGE])
        self.err = data[len(filler):].decode("latin-1")

    def wait(self):
        """Drains stderr, which lets a held quindle go on, and waits for it to end."""
        self.wait_for_eof()
        self.wait_for_exit()

    def wait_for_exit(self):
        """Waits for quindle to end without draining: so a signal that ends it comes before
        the held write can go on."""

        def exited():
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == 0:
                return False
            self.status = status
            return True

        wait_for(exited, "quindle to end")
        with open(self.out_path, "rb") as f:
            self.out = f.read().decode("latin-1")

    def close(self):
        if self.pid is not None and self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        for fd in (self.master, self.slave, self.err_read):
            if fd is not None:
                os.close(fd)
        if self.out_path is not None and os.path.exists(self.out_path):
            os.remove(self.out_path)
        if self.dir is not None:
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
        a = run.base + "a.d64"
        first_file = "\nErr: Unable to open file " + a + "\n.\nEmpty: " + a + "\n"
        self.assertEqual(run.err, BANNER + dir_line + first_file + CANCELLED + dir_line * 7 + DONE,
                         "cancelled after a.d64, before b.d64")
        self.assertRegex(run.out, r"\AC64 \d\.\d\d\n\Z", "no dump line after the cancel")

    def assert_watching(self, run):
        lflag = run.lflag()
        self.assertFalse(lflag & termios.ICANON, "a key counts without Enter while watching")
        self.assertFalse(lflag & termios.ECHO, "no echo while watching")
        self.assertTrue(lflag & termios.ISIG, "Ctrl-C still makes a signal")

    def test_key_press_cancels_and_terminal_is_restored(self):
        run = self.start()
        run.wait_until_held()
        self.assert_watching(run)
        os.write(run.master, b"k")
        wait_for(run.byte_waiting, "the key to reach the terminal")
        run.wait()
        self.assert_cancelled_after_first_file(run)
        self.assertEqual(termios.tcgetattr(run.slave), run.before, "terminal settings restored")
        self.assertTrue(run.byte_waiting(), "the key is never read")

    def test_ctrl_c_cancels_and_the_run_ends_normally(self):
        run = self.start()
        run.wait_until_held()
        # The byte after Ctrl-C shows that the terminal has sent the signal; it is taken
        # away again, so that only the signal is left as the key.
        os.write(run.master, b"\x03s")
        wait_for(run.byte_waiting, "the terminal to handle Ctrl-C")
        self.assertEqual(os.read(run.slave, 1), b"s")
        run.wait()
        self.assert_cancelled_after_first_file(run)
        self.assertTrue(run.err.endswith("\n\nDone.\n"))
        self.assertEqual(termios.tcgetattr(run.slave), run.before, "terminal settings restored")

    def test_normal_end_restores_the_terminal(self):
        run = self.start()
        run.wait_until_held()
        self.assert_watching(run)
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
                run.wait_until_held()
                if first is not None:
                    os.write(run.master, first + b"s")
                    wait_for(run.byte_waiting, "the terminal to handle Ctrl-C")
                    os.read(run.slave, 1)
                    # Two signals pending at once would count as one.
                    wait_for(lambda: not run.sigint_pending(), "the first Ctrl-C to arrive")
                    os.write(run.master, first)
                else:
                    os.kill(run.pid, final)
                run.wait_for_exit()
                run.wait_for_eof()
                self.assertTrue(os.WIFSIGNALED(run.status), run.err)
                self.assertEqual(os.WTERMSIG(run.status), final)
                self.assertEqual(run.err, BANNER + "Dir: " + run.base + "\n", "ended at once")
                self.assertEqual(termios.tcgetattr(run.slave), run.before,
                                 "terminal settings restored")

    @unittest.skipUnless(os.path.exists("/proc/self/status"), "needs /proc")
    def test_sigint_without_a_terminal_cancels(self):
        run = self.start(terminal=False)
        run.wait_until_held()
        self.assertTrue(run.catches_sigint(), "the key watch has begun")
        os.kill(run.pid, signal.SIGINT)  # wakes the held write, which goes on after the handler
        run.wait()
        self.assert_cancelled_after_first_file(run)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    QUINDLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
