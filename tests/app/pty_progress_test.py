#!/usr/bin/env python3
"""The status line of a run on a real pseudo-terminal and in a tmux window, as a person sees
it.

Usage: pty_progress_test.py QUINDLE

quindle runs with its stdin and stderr on a new pseudo-terminal of a set width, which turns
each line feed into a carriage return and a line feed as terminals do. What the terminal shows is followed by a small screen (Screen below) that knows what a terminal does
with printable text, carriage return, line feed, the erase to the end of the line and the
cursor's move up, and fails on any other control byte.

A run is held without timing: its standard output, the dump lines, goes to a pipe of one page
that the test does not read. The C library writes that output a page at a time, so quindle
soon waits in a write of it, in the middle of its images, while the line's timer goes on
drawing on the terminal. The test waits for what the terminal shows (every wait waits for a
condition), then reads the pipe, which lets the run go on to its end. A signal that quindle
takes while it waits there (SIGWINCH, SIGTSTP) is handled at once, or under ThreadSanitizer
once the write has returned: the test then reads one page, after which the run is held again
in its next write. Under tmux the output goes into a FIFO that the test reads once the
pane shows the line.
"""
import fcntl
import os
import re
import select
import shlex
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import unittest

import pty_scan_test as common
from pty_scan_test import PAGE, read_exactly, read_to_end, wait_for

F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
IMAGES = 3000
BANNER = common.BANNER
LINE = re.compile(r"\A  [\d,]+ / 3,00[0-9] images  \d+%")
ESC = "\x1b"


class Screen:
    """A terminal of `columns` columns and endless rows that wraps a line at its last column
    the way xterm does (the cursor waits there until the next character)."""

    def __init__(self, columns):
        self.columns = columns
        self.rows = [[]]
        self.row = 0
        self.column = 0
        self.waiting = False  # a character was put into the last column
        self.pending = b""

    def feed(self, data):
        data = self.pending + data
        self.pending = b""
        at = 0
        while at < len(data):
            byte = data[at]
            if byte == 0x1B:
                if len(data) - at < 3:
                    self.pending = data[at:]
                    return
                if data[at:at + 3] == b"\x1b[K":
                    del self.rows[self.row][self.column:]
                elif data[at:at + 3] == b"\x1b[A":
                    self.row = max(self.row - 1, 0)
                    self.waiting = False
                else:
                    raise AssertionError("an escape sequence besides erase and up: %r" %
                                         data[at:at + 8])
                at += 3
                continue
            at += 1
            if byte == 0x0D:
                self.column = 0
                self.waiting = False
            elif byte == 0x0A:
                self.row += 1
                self.waiting = False
                if self.row == len(self.rows):
                    self.rows.append([])
            elif byte < 0x20 or byte == 0x7F:
                raise AssertionError("a control byte on the terminal: %r" % bytes([byte]))
            else:
                if self.waiting:
                    self.row += 1
                    self.column = 0
                    self.waiting = False
                    if self.row == len(self.rows):
                        self.rows.append([])
                line = self.rows[self.row]
                if len(line) < self.column:
                    line.extend(" " * (self.column - len(line)))
                if self.column < len(line):
                    line[self.column] = chr(byte)
                else:
                    line.append(chr(byte))
                if self.column == self.columns - 1:
                    self.waiting = True
                else:
                    self.column += 1

    def lines(self):
        """Every row as text, its trailing spaces cut, without the empty rows at the end."""
        shown = ["".join(row).rstrip(" ") for row in self.rows]
        while shown and not shown[-1]:
            shown.pop()
        return shown

    def cursor_row(self):
        return "".join(self.rows[self.row]).rstrip(" ")


def wrapped(text, columns):
    """The rows that `text` fills on a terminal of `columns` columns."""
    rows = []
    for line in text.split("\n"):
        rows.extend([line[i:i + columns] for i in range(0, len(line), columns)] or [""])
    while rows and not rows[-1]:
        rows.pop()
    return rows


def make_collection(directory):
    """IMAGES program files with long names (so their dump lines fill many pages), and among
    them two empty ones and a directory named like one, each of which has its messages."""
    for i in range(IMAGES):
        name = "game-%04d-with-a-name-long-enough-for-many-pages.prg" % i
        with open(os.path.join(directory, name), "wb") as f:
            f.write(b"image %d" % i)
    for name in ("game-0100-empty.prg", "game-1500-empty.prg"):
        open(os.path.join(directory, name), "wb").close()
    os.mkdir(os.path.join(directory, "game-2000-a-directory.prg"))


def run_plainly(directory, args, progress):
    """quindle with stderr on a file and stdout on /dev/null: stderr as bytes."""
    err_path = directory + ".err"
    pid = os.fork()
    if pid == 0:
        try:
            os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
            os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
            os.dup2(os.open(err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 2)
            os.chdir(directory)
            environment = dict(os.environ)
            environment["QUINDLE_PROGRESS"] = progress
            os.execve(common.QUINDLE, [common.QUINDLE] + list(args), environment)
        finally:
            os._exit(127)
    _, status = os.waitpid(pid, 0)
    with open(err_path, "rb") as f:
        err = f.read()
    os.remove(err_path)
    if not (os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0):
        raise AssertionError("the plain run failed: %r %r" % (status, err))
    return err


class TerminalRun:
    """quindle -cc -d in `directory`, its stdin and stderr on a new pseudo-terminal `columns`
    wide (its controlling terminal, it in the foreground) and its stdout on a pipe of one page
    (held) or on /dev/null; `environment` is added to the test's. With `job_control`, a
    helper is the terminal's session leader and quindle a job of it, in a process group of its
    own, which the helper stops and continues as a shell does (Ctrl-Z, fg)."""

    def __init__(self, directory, columns, held=True, environment=None, job_control=False,
                 args=("-cc", "-d"), output_on_terminal=False, slowed=False):
        self.screen = Screen(columns)
        self.raw = b""
        self.status = None
        self.out_read = None
        self.commands = self.replies = None
        self.master, self.slave = os.openpty()
        self.resize(columns)
        if held:
            self.out_read, out_write = os.pipe()
            fcntl.fcntl(out_write, F_SETPIPE_SZ, PAGE)
        else:
            out_write = os.open(os.devnull, os.O_WRONLY)
        command_read = reply_write = None
        if job_control:
            command_read, self.commands = os.pipe()
            self.replies, reply_write = os.pipe()
        env = dict(os.environ)
        env.update(environment or {})
        argv = [common.QUINDLE] + list(args)
        if slowed:  # every open a millisecond late
            # LeakSanitizer cannot work under ptrace.
            env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")
            argv = [shutil.which("strace"), "-f", "-qq", "-o", os.devnull, "-e",
                    "inject=openat:delay_enter=1000"] + argv
        self.output_on_terminal = output_on_terminal
        pid = os.fork()
        if pid == 0:
            try:
                os.close(self.master)
                if self.out_read is not None:
                    os.close(self.out_read)
                os.setsid()
                fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
                os.chdir(directory)
                if job_control:
                    os.close(self.commands)
                    os.close(self.replies)
                    self.serve(command_read, reply_write, argv, env, out_write)
                else:
                    self.become_quindle(argv, env, out_write)
            finally:
                os._exit(127)
        self.pid = pid
        os.close(out_write)
        if job_control:
            os.close(command_read)
            os.close(reply_write)
            self.job = int.from_bytes(read_exactly(self.replies, 4), "little")
        else:
            self.job = pid

    def become_quindle(self, argv, env, out_write):
        os.dup2(self.slave, 0)
        os.dup2(self.slave if self.output_on_terminal else out_write, 1)
        os.dup2(self.slave, 2)
        for sig in (signal.SIGINT, signal.SIGPIPE, signal.SIGTTOU, signal.SIGTSTP):
            signal.signal(sig, signal.SIG_DFL)
        os.execve(argv[0], argv, env)

    def serve(self, commands, replies, argv, env, out_write):
        """The helper: runs quindle as a foreground job and follows the test's commands: w
        (wait until it stops or ends), t (take the terminal back), g (fg: give it the
        terminal and continue it)."""
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        job = os.fork()
        if job == 0:
            try:
                os.setpgid(0, 0)
                self.become_quindle(argv, env, out_write)
            finally:
                os._exit(127)
        os.close(out_write)  # the end of the job's output is the end of the stream
        os.setpgid(job, job)
        os.tcsetpgrp(self.slave, job)
        os.write(replies, job.to_bytes(4, "little"))
        while True:
            command = os.read(commands, 1)
            if command in (b"", b"q"):
                return
            if command == b"w":
                _, status = os.waitpid(job, os.WUNTRACED)
                if os.WIFSTOPPED(status):
                    os.write(replies, b"S")
                    continue
                os.write(replies, b"X" + status.to_bytes(4, "little", signed=True))
                return
            if command == b"t":
                os.tcsetpgrp(self.slave, os.getpgrp())
            elif command == b"g":
                os.tcsetpgrp(self.slave, job)
                os.kill(job, signal.SIGCONT)
            os.write(replies, b"k")

    def ask(self, command):
        os.write(self.commands, command)
        reply = read_exactly(self.replies, 1)
        if reply == b"X":
            self.status = int.from_bytes(read_exactly(self.replies, 4), "little", signed=True)
        return reply

    def resize(self, columns):
        """Sets the terminal's width, as a terminal window does (the kernel then sends
        SIGWINCH to the foreground)."""
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))

    def read_terminal(self):
        """What the terminal has been sent so far, into the screen."""
        while common.readable(self.master):
            try:
                chunk = os.read(self.master, 65536)
            except OSError:
                return
            if not chunk:
                return
            self.raw += chunk
            self.screen.feed(chunk)

    def wait_for_screen(self, condition, what):
        def seen():
            self.read_terminal()
            return condition(self.screen)

        wait_for(seen, what)

    def let_one_write_through(self):
        """Reads one page of the held output: its write returns (and a signal it was taking
        is handled), and the next one holds the run again."""
        read_exactly(self.out_read, PAGE)

    def finish(self):
        """Lets the run go on to its end, reading the terminal meanwhile (a full one would
        hold quindle); what the terminal shows then."""
        if self.out_read is not None:
            while True:
                ready = select.select([self.out_read, self.master], [], [], common.TIMEOUT)[0]
                if not ready:
                    raise AssertionError("timed out reading the output")
                if self.master in ready:
                    self.read_terminal()
                if self.out_read in ready and not os.read(self.out_read, 65536):
                    break
        if self.commands is not None:
            os.write(self.commands, b"w")
            while not common.readable(self.replies):
                self.read_terminal()
            reply = read_exactly(self.replies, 1)
            if reply != b"X":
                raise AssertionError("quindle stopped instead of ending")
            self.status = int.from_bytes(read_exactly(self.replies, 4), "little", signed=True)
            os.waitpid(self.pid, 0)
        os.close(self.slave)
        self.slave = None
        data = read_to_end(self.master)
        self.raw += data
        self.screen.feed(data)
        if self.commands is None:
            _, self.status = os.waitpid(self.pid, 0)
        return self.screen.lines()

    def close(self):
        if self.status is None:
            try:
                os.kill(self.job, signal.SIGKILL)
                if self.job != self.pid:
                    os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        for fd in (self.master, self.slave, self.out_read, self.commands, self.replies):
            if fd is not None:
                os.close(fd)


def status_row(screen):
    """The status line where the cursor stands, or None."""
    row = screen.cursor_row()
    return row if LINE.match(row) else None


class PtyProgressTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="quindle-progress-")
        make_collection(cls.directory)
        cls.base = os.path.realpath(cls.directory) + "/"
        # What a run shows without dots and line: what the terminal must hold at the end.
        cls.plain = run_plainly(cls.directory, ("-cc", "-d"), "off").decode("latin-1")
        cls.dots = run_plainly(cls.directory, ("-cc", "-d"), "dots")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory, ignore_errors=True)

    def start(self, columns, **kwargs):
        run = TerminalRun(self.directory, columns, **kwargs)
        self.addCleanup(run.close)
        return run

    def assert_ended_with_every_message(self, run, lines, columns, before=""):
        self.assertTrue(os.WIFEXITED(run.status) and os.WEXITSTATUS(run.status) == 0,
                        run.status)
        self.assertEqual(lines, wrapped(before + self.plain, columns),
                         "the messages in order, the summary and Done., no dot, no line")

    def test_the_plain_run_shows_the_messages_in_order(self):
        """The reference itself: the collection's messages, without a dot."""
        self.assertTrue(self.plain.startswith(BANNER), self.plain[:200])
        self.assertIn("\nEmpty: " + self.base + "game-0100-empty.prg\n", self.plain)
        self.assertLess(self.plain.index("game-0100-empty"), self.plain.index("game-1500-empty"))
        self.assertLess(self.plain.index("game-1500-empty"),
                        self.plain.index("Unable to open file " + self.base + "game-2000"))
        self.assertTrue(self.plain.endswith("\nSummary: %d images dumped\n\n\nDone.\n" % IMAGES))
        self.assertNotIn("\n.", self.plain, "no dot")
        self.assertNotIn("\r", self.plain)

    def test_a_held_run_shows_the_line_below_its_messages_and_clears_it_at_the_end(self):
        for columns in (80, 40):
            with self.subTest(columns=columns):
                run = self.start(columns)
                run.wait_for_screen(status_row, "the status line")
                row = status_row(run.screen)
                self.assertLessEqual(len(row), columns - 1, "the last column stays free")
                if columns == 80:
                    self.assertRegex(row, r"\A  [\d,]+ / 3,003 images  \d+%  [\d.]+ [k]?B  ")
                    self.assertTrue(row.endswith("  ./"), row)
                # Above it, the messages so far, as whole lines.
                above = run.screen.lines()[:-1]
                self.assertEqual(above, wrapped(self.plain, columns)[:len(above)])
                lines = run.finish()
                self.assert_ended_with_every_message(run, lines, columns)
                self.assertIn(b"\x1b[K", run.raw)

    def test_a_resize_during_the_run_is_followed(self):
        run = self.start(80)
        run.wait_for_screen(status_row, "the status line")
        run.resize(30)
        run.screen.columns = 30
        run.let_one_write_through()
        run.wait_for_screen(lambda s: status_row(s) and len(status_row(s)) <= 29,
                            "the line cut to the narrower terminal")
        self.assertNotIn("./", status_row(run.screen), "the directory goes first")
        # Narrower than 20 columns: the line goes, and the run goes on below its messages.
        run.resize(19)
        run.screen.columns = 19
        run.let_one_write_through()
        run.wait_for_screen(lambda s: s.cursor_row() == "", "the line cleared")
        run.resize(60)
        run.screen.columns = 60
        run.let_one_write_through()
        run.wait_for_screen(lambda s: status_row(s) and "./" in status_row(s),
                            "the line back in full")
        lines = run.finish()
        self.assertTrue(os.WIFEXITED(run.status) and os.WEXITSTATUS(run.status) == 0)
        # The rows written before the resize keep their width: the end is compared by text.
        self.assertEqual("\n".join(lines).replace("\n", ""), self.plain.replace("\n", ""))

    @unittest.skipUnless(os.path.exists("/proc/self/status"), "needs /proc")
    def test_ctrl_z_clears_the_line_and_fg_draws_it_again(self):
        run = self.start(80, job_control=True)
        run.wait_for_screen(status_row, "the status line")
        # Ctrl-Z: the terminal sends SIGTSTP to the job.
        common.press(run.master, run.slave, b"\x1a", run.job, signal.SIGTSTP)
        # The write that holds the run returns, should the handler wait for it.
        run.let_one_write_through()
        os.write(run.commands, b"w")
        while not common.readable(run.replies):
            run.read_terminal()
        self.assertEqual(read_exactly(run.replies, 1), b"S", "Ctrl-Z stops quindle")
        run.read_terminal()
        self.assertEqual(run.screen.cursor_row(), "", "the line is cleared before it stops")
        self.assertEqual(run.screen.lines(), wrapped(self.plain, 80)[:len(run.screen.lines())])
        self.assertEqual(run.ask(b"t"), b"k")
        self.assertEqual(run.ask(b"g"), b"k")  # fg
        run.wait_for_screen(status_row, "the line drawn again")
        lines = run.finish()
        self.assert_ended_with_every_message(run, lines, 80)

    def test_dots_where_no_line_can_be_drawn(self):
        """A terminal narrower than 20 columns, TERM=dumb and QUINDLE_PROGRESS=dots: the dots,
        byte for byte as on a file."""
        for title, columns, environment in (
                ("19 columns", 19, {}),
                ("TERM=dumb", 80, {"TERM": "dumb"}),
                ("QUINDLE_PROGRESS=dots", 80, {"QUINDLE_PROGRESS": "dots"})):
            with self.subTest(title):
                run = self.start(columns, held=False, environment=environment)
                run.finish()
                self.assertEqual(run.raw, self.dots.replace(b"\n", b"\r\n"))

    def test_off_and_an_unknown_value(self):
        with self.subTest("off: neither dots nor line"):
            run = self.start(80, held=False, environment={"QUINDLE_PROGRESS": "off"})
            run.finish()
            self.assertEqual(run.raw.decode("latin-1"), self.plain.replace("\n", "\r\n"))
        with self.subTest("an unknown value: a warning, then the line"):
            run = self.start(80, environment={"QUINDLE_PROGRESS": "bar"})
            run.wait_for_screen(status_row, "the status line")
            lines = run.finish()
            self.assert_ended_with_every_message(
                run, lines, 80,
                "Warning: QUINDLE_PROGRESS=bar is neither dots nor off, using the status line\n")

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_information_blocks_on_the_same_terminal_stand_as_without_the_line(self):
        """-i with both streams on the terminal, slowed by a delay on every open (strace): each
        block's last row has no line feed, and the line that a draw puts below it leaves no
        trace. The screen at the end is that of a run without the line, whenever the line was
        drawn."""
        directory = tempfile.mkdtemp(prefix="quindle-blocks-")
        self.addCleanup(shutil.rmtree, directory, True)
        records = []
        for i in range(IMAGES // 5):
            content = b"image %d" % i
            with open(os.path.join(directory, "g%04d.prg" % i), "wb") as f:
                f.write(content)
            records.append(("Title %d" % i, "Publisher", "", "", "1987", content))
        common.write_datfile(directory, records)
        screens = []
        for progress in ("off", ""):
            run = TerminalRun(directory, 80, held=False,
                              environment={"QUINDLE_PROGRESS": progress}, args=("-cc", "-i"),
                              output_on_terminal=True, slowed=True)
            self.addCleanup(run.close)
            screens.append(run.finish())
            self.assertTrue(os.WIFEXITED(run.status) and os.WEXITSTATUS(run.status) == 0,
                            screens[-1][-5:])
        self.assertTrue(any(row.startswith("Game: Title 599 ") for row in screens[0]))
        self.assertEqual(screens[1], screens[0])

    def test_standard_error_on_a_file_gets_the_dots_and_no_escape(self):
        """stdin and stdout on the terminal, stderr on a file."""
        err_path = self.directory + ".err"
        self.addCleanup(lambda: os.path.exists(err_path) and os.remove(err_path))
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        pid = os.fork()
        if pid == 0:
            try:
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                os.dup2(slave, 0)
                os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
                os.dup2(os.open(err_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 2)
                os.chdir(self.directory)
                os.execv(common.QUINDLE, [common.QUINDLE, "-cc", "-d"])
            finally:
                os._exit(127)
        os.close(slave)
        read_to_end(master)
        _, status = os.waitpid(pid, 0)
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0)
        with open(err_path, "rb") as f:
            self.assertEqual(f.read(), self.dots)


class Tmux:
    """A tmux server of the test's own (its socket in `directory`) with one window
    `columns` wide, running `command` in a shell."""

    def __init__(self, directory, columns, command):
        self.socket = os.path.join(directory, "tmux.socket")
        environment = dict(os.environ)
        environment.pop("TMUX", None)
        self.environment = environment
        self.tmux("-f", os.devnull, "new-session", "-d", "-x", str(columns), "-y", "50",
                  command)

    def tmux(self, *args):
        result = subprocess.run(["tmux", "-S", self.socket] + list(args), env=self.environment,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
                                timeout=common.TIMEOUT)
        if result.returncode != 0:
            raise AssertionError("tmux %s: %r" % (args[0], result.stderr))
        return result.stdout.decode("latin-1")

    def pane(self):
        """What the pane shows, its rows without trailing spaces or empty rows at the end."""
        rows = [row.rstrip(" ") for row in self.tmux("capture-pane", "-p").split("\n")]
        while rows and not rows[-1]:
            rows.pop()
        return rows

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], env=self.environment,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)


@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class TmuxProgressTest(unittest.TestCase):
    def test_the_pane_shows_the_line_while_the_run_waits_and_every_message_at_its_end(self):
        """quindle in a tmux window, its output into a FIFO that the test reads only once
        the pane shows the status line: until then the run waits in a write of it."""
        directory = tempfile.mkdtemp(prefix="quindle-tmux-")
        self.addCleanup(shutil.rmtree, directory, True)
        collection = os.path.join(directory, "c")
        os.mkdir(collection)
        make_collection(collection)
        plain = run_plainly(collection, ("-cc", "-d"), "off").decode("latin-1")
        fifo = os.path.join(directory, "out")
        os.mkfifo(fifo)
        command = ("cd %s && env -u QUINDLE_PROGRESS QUINDLE_CACHE=off %s -cc -d > %s; "
                   "echo \"exit $?\"; tmux -S %s wait-for -S ended; exec sleep 100000"
                   % (shlex.quote(collection), shlex.quote(common.QUINDLE), shlex.quote(fifo),
                      shlex.quote(os.path.join(directory, "tmux.socket"))))
        tmux = Tmux(directory, 80, command)
        self.addCleanup(tmux.close)
        out = os.open(fifo, os.O_RDONLY)
        self.addCleanup(os.close, out)

        def line_shown():
            rows = tmux.pane()
            return rows and LINE.match(rows[-1])

        wait_for(line_shown, "the status line in the pane")
        rows = tmux.pane()
        self.assertLessEqual(len(rows[-1]), 79)
        self.assertEqual(rows[:-1], wrapped(plain, 80)[:len(rows) - 1])
        while os.read(out, 65536):
            pass
        tmux.tmux("wait-for", "ended")
        self.assertEqual(tmux.pane(), wrapped(plain, 80) + ["exit 0"])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    common.QUINDLE = os.path.abspath(sys.argv.pop(1))
    os.environ.pop("QUINDLE_PROGRESS", None)
    os.environ["QUINDLE_CACHE"] = "off"
    unittest.main()
