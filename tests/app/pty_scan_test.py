#!/usr/bin/env python3
"""The key watch, the stop signals and the console of a run under a real pseudo-terminal.

Usage: pty_scan_test.py QUINDLE

Most runs hold quindle at a known point: it runs in a fresh directory with its stderr on a
pipe of one page that the test has filled so that exactly the text before that point still
fits. quindle writes stderr unbuffered when it is no terminal, one write per message; small
writes to a pipe merge into its last page while they fit, and a write that does not fit
waits for a free page. So once the pipe is full, quindle is held in its first message after
that text: after the key watch has begun, before the scan's next key check. A full pipe
tells only that the text before the hold is written, not that quindle has reached the held
write; so a hold lies where quindle does nothing in between that the test looks at. No key
check comes between the two messages; nor, where the test sends a signal, a wait for the
next image from the workers (a stop signal ends that wait, and the image is not shown): such
a hold lies among the messages of one image. There the test presses the key or sends the
signal, then drains the pipe, which lets the scan go on.

Signals go to quindle's own thread alone (its other threads block them from their start),
which handles them at the latest when the held write returns, so before the key check. Under
ThreadSanitizer a signal that interrupts a write is handled only once the write has returned,
and signals taken during one call are handled in the order of their numbers, a repeated one
once. So a second signal is sent only once quindle is held again after a later message, when
the first one's handler has run in every build: to hold it again, the test stops quindle
(SIGSTOP, which no handler sees), takes out what it wrote, fills the pipe anew and lets it go
on. A signal that ends quindle is awaited before the pipe is drained, since a write that
finds room writes before it looks for signals; under ThreadSanitizer, where the held write
has to return first, it is awaited after. Nothing depends on timing.
"""
import fcntl
import os
import re
import select
import shutil
import signal
import sys
import tempfile
import termios
import time
import unittest
import zipfile
import zlib

QUINDLE = ""
TIMEOUT = 20.0  # only against a hang: every wait below waits for a condition
PAGE = os.sysconf("SC_PAGE_SIZE")
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
F_GETPIPE_SZ = getattr(fcntl, "F_GETPIPE_SZ", 1032)
FILLER = b"#"


def tool_version():
    """The tool's version as the C++ tests expect it (kToolVersion in tests/support/e2e.h)."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "e2e.h")
    with open(header, encoding="utf-8") as f:
        return re.search(r'kToolVersion\[\] = "([^"]*)"', f.read()).group(1)


TOOL_VERSION = tool_version()
BANNER = ("Quindle v%s (Release): Dump mode\nWarning- contents under pressure!\n\n" % TOOL_VERSION)
UNLOADING = "\nUnloading Data\n"
CANCELLED = "\nUser cancelled\n"
DONE = "\n\nDone.\n"


def rename_banner(records):
    """The banner of a run that loaded a datfile of `records` records."""
    return ("Quindle v%s (Release): %d disks.\nWarning- contents under pressure!\n\n" %
            (TOOL_VERSION, records + 1))


def dumped(count):
    """The summary of a dump scan that wrote `count` dump lines."""
    return "\nSummary: %d images dumped\n" % count


def dumped_until_stopped(count, planned):
    """The summary of a dump scan stopped before its end after `count` dump lines of the
    `planned` images."""
    return "\nSummary: %d of %d images dumped (stopped)\n" % (count, planned)


def identified(images, known, ren, unknown, held, records, stopped_after=None):
    """The summary of an identifying run, after its unload; with `stopped_after` (images
    handled, images planned) of one stopped before its end."""
    left = " (stopped after %d of %d images)" % stopped_after if stopped_after else ""
    return ("Summary: %d images, %d identified, %d moved to ren/, 0 to dupes/, 0 renamed in "
            "place, %d not in the datfile; %d of %d records held%s\n"
            % (images, known, ren, unknown, held, records, left))


# The exit statuses of a run stopped before its end: by a key, by a signal.
STOPPED_BY_KEY = 3


def stopped_by(sig):
    return 128 + sig


def wait_for(condition, what):
    deadline = time.monotonic() + TIMEOUT
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.002)


def hold_pipe(room):
    """A pipe of one page that holds filler up to `room` bytes before the page's end."""
    read_end, write_end = os.pipe()
    try:
        fcntl.fcntl(write_end, F_SETPIPE_SZ, PAGE)
        if fcntl.fcntl(write_end, F_GETPIPE_SZ) != PAGE:
            raise AssertionError("the pipe does not shrink to one page")
        fill(write_end, room)
    except BaseException:
        os.close(read_end)
        os.close(write_end)
        raise
    return read_end, write_end


def fill(write_end, room):
    """Fills an empty one-page pipe up to `room` bytes before the page's end."""
    if not 0 < room < PAGE:
        raise AssertionError("the text before the hold does not fit into a page")
    if os.write(write_end, FILLER * (PAGE - room)) != PAGE - room:
        raise AssertionError("the filler was not written at once")


def bytes_in(fd):
    buf = bytearray(4)
    fcntl.ioctl(fd, termios.FIONREAD, buf)
    return int.from_bytes(buf, sys.byteorder)


def read_exactly(fd, n):
    data = b""
    while len(data) < n:
        if not select.select([fd], [], [], TIMEOUT)[0]:
            raise AssertionError("timed out reading %d bytes" % n)
        chunk = os.read(fd, n - len(data))
        if not chunk:
            raise AssertionError("the stream ended after %r" % data)
        data += chunk
    return data


def read_to_end(fd):
    """Everything until the writers close the stream (a pseudo-terminal's master reads EIO
    once no slave is open)."""
    data = b""
    deadline = time.monotonic() + TIMEOUT
    while True:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            raise AssertionError("timed out reading to the end: %r" % data[-200:])
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            chunk = b""
        if not chunk:
            return data
        data += chunk


def signal_bits(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1], 16)
    return 0


def signal_pending(pid, sig):
    bit = 1 << (sig - 1)
    return bool((signal_bits(pid, "SigPnd") | signal_bits(pid, "ShdPnd")) & bit)


def other_threads_taking(pid, sig):
    """The threads of process `pid` but its own first one that do not block `sig`."""
    taking = []
    for tid in os.listdir("/proc/%d/task" % pid):
        if int(tid) == pid:
            continue
        try:
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                blocked = next(int(line.split()[1], 16) for line in f
                               if line.startswith("SigBlk:"))
        except (OSError, StopIteration):
            continue  # the thread has ended
        if not blocked & (1 << (sig - 1)):
            taking.append(tid)
    return taking


def only_its_thread_takes(pid, sig):
    if other_threads_taking(pid, sig):
        raise AssertionError("threads of quindle besides its own take signal %d: %s" %
                             (sig, other_threads_taking(pid, sig)))


def send_and_await(pid, sig):
    """Sends `sig` and waits until quindle has taken it (so that a second one is no
    duplicate that merges with the first), on its own thread: no other one takes it."""
    only_its_thread_takes(pid, sig)
    os.kill(pid, sig)
    wait_for(lambda: not signal_pending(pid, sig), "the signal to arrive")


def readable(fd):
    return bool(select.select([fd], [], [], 0)[0])


def press(master, slave, key, pid, sig):
    """Types `key` (Ctrl-C, Ctrl-Z) on the terminal and waits until quindle has taken the
    signal `sig` it makes, as send_and_await. A byte typed first, which waits in the
    single-key mode, shows when the terminal has sent the signal: the key flushes it away
    (before quindle's handler can change the terminal's mode)."""
    only_its_thread_takes(pid, sig)
    os.write(master, b"s")
    wait_for(lambda: readable(slave), "the byte to reach the terminal")
    os.write(master, key)
    wait_for(lambda: not readable(slave), "the terminal to handle the key")
    wait_for(lambda: not signal_pending(pid, sig), "the signal to arrive")


def handlers_wait_for_calls(pid):
    """Whether quindle runs under ThreadSanitizer (its runtime is mapped), which runs a
    signal's handler only once the call the signal interrupted has returned."""
    with open("/proc/%d/maps" % pid) as f:
        return any("libtsan" in line for line in f)


def write_calls_of_exited(pid):
    """The write system calls of a child that has exited but is not yet reaped, or None."""
    os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    try:
        with open("/proc/%d/io" % pid) as f:
            for line in f:
                if line.startswith("syscw:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def dump_fixture(directory):
    """Directories named like images: the driver cannot open them and says so, with the first
    write after the "Dir: " line. Then one program file."""
    os.mkdir(os.path.join(directory, "a.d64"))
    os.mkdir(os.path.join(directory, "b.d64"))
    with open(os.path.join(directory, "x.prg"), "wb") as f:
        f.write(b"abc")


VERSION = "C64 1.00\n"


def unopened(path):
    """The first message about an image the driver cannot open."""
    return "\nErr: Unable to open file " + path + "\n"


def after_unopened(path):
    """The messages after that one: the image's mark, the note that nothing was in it."""
    return ".\nEmpty: " + path + "\n"


def about_unopened(path):
    """Every message about an image the driver cannot open."""
    return unopened(path) + after_unopened(path)


def held_in_first_image(base):
    """A dump run held in the mark of a.d64, after its first message."""
    return BANNER + "Dir: " + base + "\n" + unopened(base + "a.d64")


def write_datfile(directory, records):
    """C64.dat with one record per (title, publisher, crack_a, crack_b, date, content)."""
    with open(os.path.join(directory, "C64.dat"), "w", encoding="latin-1", newline="\n") as f:
        f.write(VERSION)
        for title, publisher, crack_a, crack_b, date, content in records:
            f.write("%s;%s;%s;%s;%s;001;%08X\n" % (title, publisher, crack_a, crack_b, date,
                                                   zlib.crc32(content)))


def rename_fixture(directory):
    """Two program files, each of them a record of the datfile, and between them a directory
    named like one, which the driver cannot open and says so: a message among those of an
    image, where a run can be held before its next key check."""
    records = []
    for name in ("a.prg", "c.prg"):
        content = b"image " + name.encode()
        with open(os.path.join(directory, name), "wb") as f:
            f.write(content)
        records.append((name, "", "", "", "", content))
    os.mkdir(os.path.join(directory, "b.prg"))
    write_datfile(directory, records)


def dir_line(run):
    return "Dir: " + run.base + "\n"


class Run:
    """quindle in a fresh directory made by `fixture`, with stdin on a new pseudo-terminal
    that is its controlling terminal (or on /dev/null), stdout captured in a file and stderr
    on the holding pipe, held after the text `held(base)` (by default in the mark of a.d64,
    the first image of a dump run)."""

    def __init__(self, terminal, args=("-cc", "-d"), fixture=dump_fixture, held=None):
        self.dir = None
        self.master = self.slave = self.err_read = self.err_write = None
        self.out_path = None
        self.pid = None
        self.status = None
        self.shown = b""  # what quindle wrote to stderr before the pipe's current filler
        self.handlers_wait = None  # whether signal handlers wait for calls (once held)
        self.err = ""
        self.out = ""
        try:
            self.launch(terminal, args, fixture, held or held_in_first_image)
        except BaseException:
            self.close()
            raise

    def launch(self, terminal, args, fixture, held):
        self.dir = tempfile.mkdtemp(prefix="quindle-pty-")
        self.base = os.path.realpath(self.dir) + "/"
        fixture(self.dir)
        self.master, self.slave = os.openpty() if terminal else (None, None)
        self.before = termios.tcgetattr(self.slave) if terminal else None
        self.out_path = os.path.join(self.dir, "..", os.path.basename(self.dir) + ".out")
        self.held = held(self.base).encode("latin-1")
        self.filler = PAGE - len(self.held)
        # The test keeps a write end, to fill the pipe again while quindle is stopped.
        self.err_read, self.err_write = hold_pipe(len(self.held))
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
                os.dup2(self.err_write, 2)
                os.chdir(self.dir)
                for sig in (signal.SIGINT, signal.SIGPIPE):
                    signal.signal(sig, signal.SIG_DFL)
                os.execv(QUINDLE, [QUINDLE] + list(args))
            finally:
                os._exit(127)
        os.close(out_fd)

    def bytes_in_pipe(self):
        return bytes_in(self.err_read)

    def wait_until_held(self):
        """Until quindle has written everything before the hold: the pipe is full, so its
        next message waits until the test drains the pipe."""
        try:
            wait_for(lambda: self.bytes_in_pipe() == PAGE, "quindle to fill its stderr pipe")
        except AssertionError as e:
            self.wait_for_eof()
            raise AssertionError("%s; stderr: %r" % (e, self.err)) from None
        if self.handlers_wait is None:
            self.handlers_wait = handlers_wait_for_calls(self.pid)

    def hold_again(self, room):
        """Holds quindle again once it has written `room` more bytes: stops it (SIGSTOP, which
        no handler sees), takes what it wrote out of the pipe, fills the pipe so that only
        `room` bytes fit, and lets it go on (SIGCONT, after which its next key check asks
        whether it is in the foreground) until the pipe is full."""
        def stopped():
            pid, status = os.waitpid(self.pid, os.WUNTRACED | os.WNOHANG)
            if pid != 0 and not os.WIFSTOPPED(status):
                self.status = status
                raise AssertionError("quindle ended before it was held again: %r" % status)
            return pid != 0

        os.kill(self.pid, signal.SIGSTOP)
        wait_for(stopped, "quindle to stop")
        self.shown += self.take_filler(read_exactly(self.err_read, PAGE))
        fill(self.err_write, room)
        self.filler = PAGE - room
        os.kill(self.pid, signal.SIGCONT)
        self.wait_until_held()

    def take_filler(self, data):
        """What quindle wrote, after the filler at the start of `data`."""
        if not data.startswith(FILLER * self.filler):
            raise AssertionError("the filler did not come back first: %r" % data[:PAGE])
        return data[self.filler:]

    def lflag(self):
        return termios.tcgetattr(self.slave)[3]

    def byte_waiting(self):
        return readable(self.slave)

    def signals(self, field):
        return signal_bits(self.pid, field)

    def catches_sigint(self):
        """Whether quindle itself (not the forked test before exec) catches SIGINT."""
        try:
            if os.readlink("/proc/%d/exe" % self.pid) != os.path.realpath(QUINDLE):
                return False
        except OSError:
            return False
        return bool(self.signals("SigCgt") & (1 << (signal.SIGINT - 1)))

    def send_and_await(self, sig):
        send_and_await(self.pid, sig)

    def press_ctrl_c(self):
        press(self.master, self.slave, b"\x03", self.pid, signal.SIGINT)

    def wait_for_eof(self):
        """Drains stderr until quindle closes it; `err` is what quindle wrote."""
        if self.err_write is not None:
            os.close(self.err_write)
            self.err_write = None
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
        self.err = (self.shown + self.take_filler(data)).decode("latin-1")

    def wait(self):
        """Drains stderr, which lets a held quindle go on, and waits for it to end."""
        self.wait_for_eof()
        self.wait_for_exit()

    def end_by_signal(self):
        """Waits for quindle to end by a signal it has taken, which it handles in the held
        write: drains the pipe only after it ended. Under ThreadSanitizer, where the handler
        runs once that write has returned, it drains first."""
        if self.handlers_wait:
            self.wait()
        else:
            self.wait_for_exit()
            self.wait_for_eof()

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

    def hang_up(self):
        """Closes the terminal, as closing its window does: the kernel hangs it up."""
        os.close(self.master)
        self.master = None

    def path(self, relative):
        return os.path.join(self.dir, relative)

    def close(self):
        if self.pid is not None and self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        for fd in (self.master, self.slave, self.err_read, self.err_write):
            if fd is not None:
                os.close(fd)
        if self.out_path is not None and os.path.exists(self.out_path):
            os.remove(self.out_path)
        if self.dir is not None:
            shutil.rmtree(self.dir, ignore_errors=True)


class Shell:
    """A job-control shell in miniature: a forked helper that is the session leader of a new
    pseudo-terminal and runs quindle -cc -d as a job, in a process group of its own and in
    the foreground (or in the background, as `quindle -cc -d &`), with stdout in a file and
    stderr on a holding pipe of which the test keeps a write end too (to hold quindle again
    while it is stopped). The test drives the job
    through commands: wait for it to stop or end, take the terminal back, continue it in the
    background (bg), give it the terminal without a signal (fg of a running job)."""

    def __init__(self, held, foreground=True):
        self.foreground = foreground
        self.dir = tempfile.mkdtemp(prefix="quindle-job-")
        self.base = os.path.realpath(self.dir) + "/"
        self.master = self.slave = self.err_read = self.err_write = None
        self.commands = self.replies = None
        self.helper = self.job = None
        self.ended = False
        try:
            self.launch(held)
        except BaseException:
            self.close()
            raise

    def launch(self, held):
        dump_fixture(self.dir)
        self.master, self.slave = os.openpty()
        self.before = termios.tcgetattr(self.slave)
        self.held = held(self.base).encode("latin-1")
        self.err_read, self.err_write = hold_pipe(len(self.held))
        out_path = os.path.join(self.dir, "..", os.path.basename(self.dir) + ".out")
        self.out_path = out_path
        command_read, self.commands = os.pipe()
        self.replies, reply_write = os.pipe()
        self.helper = os.fork()
        if self.helper == 0:
            try:
                os.close(self.commands)
                os.close(self.replies)
                self.serve(command_read, reply_write)
            finally:
                os._exit(0)
        os.close(command_read)
        os.close(reply_write)
        self.job = int.from_bytes(read_exactly(self.replies, 4), "little")

    def serve(self, commands, replies):
        os.setsid()
        fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # a shell takes its terminal back
        go_read, go_write = os.pipe()
        out_fd = os.open(self.out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        job = os.fork()
        if job == 0:
            try:
                os.setpgid(0, 0)
                os.read(go_read, 1)
                os.dup2(self.slave, 0)
                os.dup2(out_fd, 1)
                os.dup2(self.err_write, 2)
                os.chdir(self.dir)
                for sig in (signal.SIGINT, signal.SIGPIPE, signal.SIGTTOU, signal.SIGTSTP):
                    signal.signal(sig, signal.SIG_DFL)
                os.execv(QUINDLE, [QUINDLE, "-cc", "-d"])
            finally:
                os._exit(127)
        os.close(self.err_write)  # the end of the job's stderr is the end of the stream
        os.close(out_fd)
        os.setpgid(job, job)
        if self.foreground:
            os.tcsetpgrp(self.slave, job)
        os.write(go_write, b"g")
        os.write(replies, job.to_bytes(4, "little"))
        while True:
            command = os.read(commands, 1)
            if command in (b"", b"q"):
                return
            if command == b"w":
                _, status = os.waitpid(job, os.WUNTRACED)
                if os.WIFSTOPPED(status):
                    os.write(replies, b"S")
                else:
                    os.write(replies, b"X" + status.to_bytes(4, "little"))
                continue
            if command == b"t":
                os.tcsetpgrp(self.slave, os.getpgrp())
            elif command == b"b":
                os.kill(job, signal.SIGCONT)
            elif command == b"f":
                os.tcsetpgrp(self.slave, job)
            os.write(replies, b"k")

    def ask(self, command):
        os.write(self.commands, command)
        reply = read_exactly(self.replies, 1)
        if reply == b"X":
            self.status = int.from_bytes(read_exactly(self.replies, 4), "little")
            self.ended = True
        return reply

    def lflag(self):
        return termios.tcgetattr(self.slave)[3]

    def close(self):
        if self.job is not None and not self.ended:
            try:
                os.kill(self.job, signal.SIGKILL)
            except OSError:
                pass
        if self.commands is not None:
            try:
                os.write(self.commands, b"q")
            except OSError:
                pass
        if self.helper is not None:
            try:
                os.waitpid(self.helper, 0)
            except OSError:
                pass
        for fd in (self.master, self.slave, self.err_read, self.err_write, self.commands,
                   self.replies):
            if fd is not None:
                os.close(fd)
        if os.path.exists(self.out_path):
            os.remove(self.out_path)
        shutil.rmtree(self.dir, ignore_errors=True)


def run_on_terminal(directory, args, stdout_on_terminal, progress="dots"):
    """quindle with its stdin and stderr (and stdout, when asked; else a file) on a new
    pseudo-terminal without output processing, with QUINDLE_PROGRESS=`progress` (by default
    the dots, which it shows as on a file): what the terminal shows, the stdout file, the
    exit status and the number of write system calls made (None where unknown)."""
    master, slave = os.openpty()
    try:
        attributes = termios.tcgetattr(slave)
        attributes[1] &= ~termios.OPOST  # the bytes as written, line feeds untranslated
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        out_path = os.path.join(directory, "..", os.path.basename(directory) + ".out")
        out_fd = os.open(out_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        pid = os.fork()
        if pid == 0:
            try:
                os.setsid()
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
                os.dup2(slave, 0)
                os.dup2(slave if stdout_on_terminal else out_fd, 1)
                os.dup2(slave, 2)
                os.chdir(directory)
                for sig in (signal.SIGINT, signal.SIGPIPE):
                    signal.signal(sig, signal.SIG_DFL)
                os.environ["QUINDLE_PROGRESS"] = progress
                os.execv(QUINDLE, [QUINDLE] + list(args))
            finally:
                os._exit(127)
        os.close(out_fd)
        os.close(slave)
        slave = None
        shown = read_to_end(master)
        writes = write_calls_of_exited(pid)
        _, status = os.waitpid(pid, 0)
        with open(out_path, "rb") as f:
            out = f.read()
        os.remove(out_path)
        return shown.decode("latin-1"), out.decode("latin-1"), status, writes
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)


class PtyScanTest(unittest.TestCase):
    def start(self, terminal=True, **kwargs):
        run = Run(terminal, **kwargs)
        self.addCleanup(run.close)
        return run

    def start_rename(self):
        """A rename run held in the mark of b.prg, after its first message: a.prg is moved,
        c.prg is not yet seen."""
        return self.start(args=("-cc", "-r"), fixture=rename_fixture,
                          held=lambda base: (rename_banner(2) + ("Dir: " + base + "\n") * 3 +
                                             "." + unopened(base + "b.prg")))

    def temp_dir(self):
        directory = tempfile.mkdtemp(prefix="quindle-pty-")
        self.addCleanup(shutil.rmtree, directory, True)
        return directory

    def assert_cancelled_after_first_file(self, run, status):
        """The scan stopped after a.d64, and the run ended normally with `status`."""
        self.assertTrue(os.WIFEXITED(run.status), run.err)
        self.assertEqual(os.WEXITSTATUS(run.status), status, run.err)
        first_file = about_unopened(run.base + "a.d64")
        self.assertEqual(run.err,
                         BANNER + dir_line(run) + first_file + CANCELLED + dir_line(run) * 7 +
                         dumped_until_stopped(0, 3) + DONE,
                         "cancelled after a.d64, before b.d64")
        self.assertRegex(run.out, r"\AC64 \d\.\d\d\n\Z", "no dump line after the cancel")

    def assert_rename_ended_normally_after_b(self, run, status):
        """a.prg was moved, the scan stopped after b.prg, before c.prg, and the run unloaded:
        the have file holds record 1, and the exit status is `status`."""
        self.assertTrue(os.WIFEXITED(run.status), "ended normally: %r" % run.status)
        self.assertEqual(os.WEXITSTATUS(run.status), status, run.err)
        self.assertEqual(run.err,
                         rename_banner(2) + dir_line(run) * 3 + "." +
                         about_unopened(run.base + "b.prg") + CANCELLED + dir_line(run) * 5 +
                         UNLOADING + identified(2, 1, 1, 0, 1, 2, (2, 3)) + DONE)
        self.assertEqual(sorted(os.listdir(run.path("ren"))), ["a.prg"])
        self.assertTrue(os.path.exists(run.path("c.prg")))
        with open(run.path("C64have.dat"), "rb") as f:
            self.assertEqual(f.read(), VERSION.encode() + b"\x01\x00", "the move is remembered")

    def assert_watching(self, lflag):
        self.assertFalse(lflag & termios.ICANON, "a key counts without Enter while watching")
        self.assertFalse(lflag & termios.ECHO, "no echo while watching")
        self.assertTrue(lflag & termios.ISIG, "Ctrl-C still makes a signal")

    def test_key_press_cancels_and_terminal_is_restored(self):
        run = self.start()
        run.wait_until_held()
        self.assert_watching(run.lflag())
        os.write(run.master, b"k")
        wait_for(run.byte_waiting, "the key to reach the terminal")
        run.wait()
        self.assert_cancelled_after_first_file(run, STOPPED_BY_KEY)
        self.assertEqual(termios.tcgetattr(run.slave), run.before, "terminal settings restored")
        self.assertTrue(run.byte_waiting(), "the key is never read")

    @unittest.skipUnless(os.path.exists("/proc/self/status"), "needs /proc")
    def test_ctrl_c_cancels_and_the_run_ends_normally(self):
        run = self.start()
        run.wait_until_held()
        run.press_ctrl_c()
        run.wait()
        self.assert_cancelled_after_first_file(run, stopped_by(signal.SIGINT))
        self.assertTrue(run.err.endswith("\n\nDone.\n"))
        self.assertEqual(termios.tcgetattr(run.slave), run.before, "terminal settings restored")

    def test_normal_end_restores_the_terminal(self):
        run = self.start()
        run.wait_until_held()
        self.assert_watching(run.lflag())
        run.wait()
        self.assertTrue(os.WIFEXITED(run.status), run.err)
        self.assertNotIn(CANCELLED, run.err)
        self.assertEqual(run.err.count(dir_line(run)), 8, run.err)
        self.assertTrue(run.out.endswith("\nx.prg;;;;;001;352441C2\n"), run.out)
        self.assertEqual(termios.tcgetattr(run.slave), run.before, "terminal settings restored")

    @unittest.skipUnless(os.path.exists("/proc/self/status"), "needs /proc")
    def test_signals_that_end_the_program_restore_the_terminal(self):
        """The first signal at the hold in the mark of a.d64; the final one once quindle is
        held again in the message that the scan stopped, when the first one's handler has
        run in every build."""
        ctrl_c = "Ctrl-C"

        def deliver(run, how):
            if how == ctrl_c:
                run.press_ctrl_c()
            else:
                run.send_and_await(how)

        for title, first, final, ending in (
                ("a second Ctrl-C", ctrl_c, ctrl_c, signal.SIGINT),
                ("a second SIGTERM", signal.SIGTERM, signal.SIGTERM, signal.SIGTERM),
                ("SIGTERM after Ctrl-C", ctrl_c, signal.SIGTERM, signal.SIGTERM),
                ("SIGQUIT", None, signal.SIGQUIT, signal.SIGQUIT)):
            with self.subTest(title):
                run = self.start()
                run.wait_until_held()
                a = run.base + "a.d64"
                shown, held = BANNER + dir_line(run) + unopened(a), "."
                if first is not None:
                    deliver(run, first)
                    run.hold_again(len(after_unopened(a)))
                    shown, held = shown + after_unopened(a), CANCELLED
                deliver(run, final)
                run.end_by_signal()
                self.assertTrue(os.WIFSIGNALED(run.status), run.err)
                self.assertEqual(os.WTERMSIG(run.status), ending)
                # Under ThreadSanitizer the held message comes out before the end.
                self.assertEqual(run.err, shown + (held if run.handlers_wait else ""),
                                 "ended at once")
                self.assertEqual(termios.tcgetattr(run.slave), run.before,
                                 "terminal settings restored")

    @unittest.skipUnless(os.path.exists("/proc/self/status"), "needs /proc")
    def test_sigint_without_a_terminal_cancels(self):
        run = self.start(terminal=False)
        run.wait_until_held()
        self.assertTrue(run.catches_sigint(), "the key watch has begun")
        send_and_await(run.pid, signal.SIGINT)  # the held write goes on after the handler
        run.wait()
        self.assert_cancelled_after_first_file(run, stopped_by(signal.SIGINT))

    @unittest.skipUnless(os.path.exists("/proc/self/status"), "needs /proc")
    def test_stop_signals_end_a_rename_run_normally(self):
        """A second signal comes once quindle is held again in the message that the scan
        stopped, when the first one's handler has run in every build."""

        def twice(first, second):
            def stop(run):
                run.send_and_await(first)
                run.hold_again(len(after_unopened(run.base + "b.prg")))
                run.send_and_await(second)

            return stop

        # The first signal decides the exit status.
        for title, stop, first in (
                ("SIGTERM", lambda run: run.send_and_await(signal.SIGTERM), signal.SIGTERM),
                ("SIGHUP", lambda run: run.send_and_await(signal.SIGHUP), signal.SIGHUP),
                ("SIGHUP twice, as a closing terminal sends it",
                 twice(signal.SIGHUP, signal.SIGHUP), signal.SIGHUP),
                ("SIGHUP after SIGTERM", twice(signal.SIGTERM, signal.SIGHUP), signal.SIGTERM),
                ("the terminal hangs up", lambda run: run.hang_up(), signal.SIGHUP)):
            with self.subTest(title):
                run = self.start_rename()
                run.wait_until_held()
                stop(run)
                run.wait()
                self.assert_rename_ended_normally_after_b(run, stopped_by(first))
                if run.master is not None:
                    self.assertEqual(termios.tcgetattr(run.slave), run.before,
                                     "terminal settings restored")

    def test_closed_output_stops_a_rename_run_which_ends_normally(self):
        """quindle -cc -r | head -c1: the first write of standard output fails (a closed pipe),
        and the scan stops after that image; the moves so far are remembered."""
        directory = self.temp_dir()
        with open(os.path.join(directory, "a.prg"), "wb") as f:
            f.write(b"image a")
        # An archive whose members quindle cannot extract: more than a pipe's buffer of
        # messages on standard output, so that the first write of it fails in this image.
        with zipfile.ZipFile(os.path.join(directory, "m.zip"), "w") as z:
            for i in range(100):
                z.writestr("m%03d.prg" % i, b"x", compress_type=zipfile.ZIP_BZIP2)
        with zipfile.ZipFile(os.path.join(directory, "z.zip"), "w") as z:
            z.writestr("z.prg", b"image z")
        write_datfile(directory, [("a.prg", "", "", "", "", b"image a"),
                                  ("z", "", "", "", "", b"image z")])
        read_end, write_end = os.pipe()
        os.close(read_end)
        err_path = os.path.join(directory, "..", os.path.basename(directory) + ".err")
        self.addCleanup(os.remove, err_path)
        with open(err_path, "wb") as err:
            pid = os.fork()
            if pid == 0:
                try:
                    os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
                    os.dup2(write_end, 1)
                    os.dup2(err.fileno(), 2)
                    os.chdir(directory)
                    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
                    os.execv(QUINDLE, [QUINDLE, "-cc", "-r"])
                finally:
                    os._exit(127)
        os.close(write_end)
        _, status = os.waitpid(pid, 0)
        with open(err_path, "rb") as f:
            err = f.read().decode("latin-1")
        base = os.path.realpath(directory) + "/"
        # Nobody reads the output any more: nobody is to be told by the exit status either.
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0,
                        "ended normally: %r" % status)
        line = "Dir: " + base + "\n"
        self.assertEqual(err, rename_banner(2) + line * 3 + "." +
                         line * 5 + "." + CANCELLED + UNLOADING +
                         identified(2, 1, 1, 1, 1, 2, (2, 3)) + DONE)
        self.assertEqual(os.listdir(os.path.join(directory, "ren")), ["a.prg"])
        self.assertTrue(os.path.exists(os.path.join(directory, "z.zip")), "the scan stopped")
        with open(os.path.join(directory, "C64have.dat"), "rb") as f:
            self.assertEqual(f.read(), VERSION.encode() + b"\x01\x00", "the move is remembered")

    @unittest.skipUnless(os.path.exists("/proc/self/status"), "needs /proc")
    def test_ctrl_z_bg_fg_puts_single_key_mode_back(self):
        shell = Shell(held_in_first_image)
        self.addCleanup(shell.close)
        wait_for(lambda: bytes_in(shell.err_read) == PAGE, "quindle to fill its stderr pipe")
        self.assert_watching(shell.lflag())
        deferred = handlers_wait_for_calls(shell.job)
        a = shell.base + "a.d64"
        b = shell.base + "b.d64"
        rest_of_a = after_unopened(a)
        # Ctrl-Z: the job stops, the terminal as it was, and the shell takes it back.
        press(shell.master, shell.slave, b"\x1a", shell.job, signal.SIGTSTP)
        # Under ThreadSanitizer the handler waits until the held write has returned.
        first = read_exactly(shell.err_read, PAGE) if deferred else b""
        self.assertEqual(shell.ask(b"w"), b"S", "Ctrl-Z stops the job")
        self.assertEqual(shell.ask(b"t"), b"k")
        self.assertEqual(termios.tcgetattr(shell.slave), shell.before, "stopped: restored")
        if deferred:
            self.assertEqual(read_exactly(shell.err_read, 1), b".")
            rest_of_a = rest_of_a[1:]
        else:
            first = read_exactly(shell.err_read, PAGE)
        self.assertEqual(first, FILLER * (PAGE - len(shell.held)) + shell.held)
        # Held again while stopped: room for the messages about a.d64 and the first about
        # b.d64, which comes after the key check between them.
        room = len(rest_of_a + unopened(b))
        fill(shell.err_write, room)
        # bg: the job goes on in the background, past a key check, and leaves the terminal be.
        self.assertEqual(shell.ask(b"b"), b"k")
        wait_for(lambda: bytes_in(shell.err_read) == PAGE, "the job to reach b.d64")
        self.assertTrue(shell.lflag() & termios.ICANON, "the background leaves the terminal be")
        # fg of a running job: the terminal, but no signal. A key typed now (echoed, since
        # the terminal is still in line mode) stops the scan at its next check.
        self.assertEqual(shell.ask(b"f"), b"k")
        os.write(shell.master, b"k")
        self.assertEqual(read_exactly(shell.master, 1), b"k", "the key reached the terminal")
        os.close(shell.err_write)
        shell.err_write = None
        rest = read_to_end(shell.err_read)
        self.assertEqual(shell.ask(b"w"), b"X")
        self.assertTrue(os.WIFEXITED(shell.status))
        self.assertEqual(os.WEXITSTATUS(shell.status), STOPPED_BY_KEY)
        line = "Dir: " + shell.base + "\n"
        self.assertEqual(rest.decode("latin-1"),
                         (FILLER * (PAGE - room)).decode() + rest_of_a + about_unopened(b) +
                         CANCELLED + line * 7 + dumped_until_stopped(0, 3) + DONE,
                         "the key stopped the scan after b.d64")
        self.assertEqual(termios.tcgetattr(shell.slave), shell.before, "terminal restored")

    def test_a_scan_started_in_the_background_takes_keys_once_in_the_foreground(self):
        shell = Shell(lambda base: BANNER + "Dir: " + base + "\n", foreground=False)
        self.addCleanup(shell.close)
        wait_for(lambda: bytes_in(shell.err_read) == PAGE, "quindle to fill its stderr pipe")
        self.assertEqual(termios.tcgetattr(shell.slave), shell.before,
                         "the background leaves the terminal be")
        self.assertEqual(shell.ask(b"f"), b"k")
        os.write(shell.master, b"k")
        self.assertEqual(read_exactly(shell.master, 1), b"k", "the key reached the terminal")
        os.close(shell.err_write)
        shell.err_write = None
        rest = read_to_end(shell.err_read).decode("latin-1")
        self.assertEqual(shell.ask(b"w"), b"X")
        self.assertTrue(os.WIFEXITED(shell.status))
        self.assertEqual(os.WEXITSTATUS(shell.status), STOPPED_BY_KEY)
        line = "Dir: " + shell.base + "\n"
        self.assertEqual(rest, (FILLER * (PAGE - len(shell.held))).decode() +
                         shell.held.decode("latin-1") + about_unopened(shell.base + "a.d64") +
                         CANCELLED + line * 7 + dumped_until_stopped(0, 3) + DONE,
                         "the key stopped the scan after a.d64")
        self.assertEqual(termios.tcgetattr(shell.slave), shell.before, "terminal restored")

    def test_info_blocks_and_marks_keep_their_order_on_a_terminal(self):
        """-i with both streams on the terminal, with the dots: every block whole, after its
        image's mark, and the last one before the closing messages."""
        directory = self.temp_dir()
        records = [("Alpha", "Pub A", "CA", "CB", "1987", b"image a"),
                   ("Beta", "", "", "", "", b"image b"),
                   ("Gamma", "Pub G", "", "X", "1990", b"image c")]
        for name, record in zip(("a.prg", "b.prg", "c.prg"), records):
            with open(os.path.join(directory, name), "wb") as f:
                f.write(record[5])
        write_datfile(directory, records)
        shown, _, status, _ = run_on_terminal(directory, ("-cc", "-i"), stdout_on_terminal=True)
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0)
        base = os.path.realpath(directory) + "/"
        line = "Dir: " + base + "\n"
        expected = rename_banner(3) + line * 3
        for name, (title, publisher, crack_a, crack_b, date, _) in zip(("a.prg", "b.prg", "c.prg"),
                                                                       records):
            expected += ".\n____________\n%s\nGame: %-50s Crack: %s-%s\nPublisher: %-20s Date: " % (
                base + name, title, crack_a, crack_b, publisher)
            if date:
                expected += "%-5u" % int(date)
        expected += line * 5 + UNLOADING + identified(3, 3, 0, 0, 0, 3) + DONE
        self.assertEqual(shown, expected)

    def test_marks_on_a_terminal_are_batched_without_changing_a_byte(self):
        """With the dots on a terminal (QUINDLE_PROGRESS=dots)."""
        directory = self.temp_dir()
        count = 400
        for i in range(count):
            with open(os.path.join(directory, "f%03d.prg" % i), "wb") as f:
                f.write(b"image %d" % i)
        base = os.path.realpath(directory) + "/"
        line = "Dir: " + base + "\n"
        with self.subTest("dump lines to a file"):
            shown, out, status, writes = run_on_terminal(directory, ("-cc", "-d"),
                                                         stdout_on_terminal=False)
            self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0)
            self.assertEqual(shown, BANNER + line * 3 + "." * count + line * 5 + dumped(count) +
                             DONE)
            self.assertEqual(out.count(";001;"), count)
            if writes is not None:
                self.assertLess(writes, count // 2, "the marks go out in batches")
        with self.subTest("both streams on the terminal"):
            shown, _, status, _ = run_on_terminal(directory, ("-cc",), stdout_on_terminal=True)
            self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0)
            self.assertRegex(shown, r"\AQuindle v1\.3g \(Release\): Dump mode\nC64 \d\.\d\d\n")
            version_end = shown.index("\n", shown.index("\n") + 1) + 1
            self.assertEqual(shown[version_end:], "Warning- contents under pressure!\n\n" +
                             line * 3 + "." * count + line * 5 + DONE)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    QUINDLE = os.path.abspath(sys.argv.pop(1))
    unittest.main()
