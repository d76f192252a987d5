#!/usr/bin/env python3
"""Runs a command with its stdin and stderr on a new pseudo-terminal (its stdout on /dev/null),
reading the terminal as a terminal window would, until the command ends; exits with its
status. For timing a run as it shows itself on a terminal (bench/progress.sh).

Usage: pty_run.py COMMAND [ARG ...]"""
import os
import sys

if len(sys.argv) < 2:
    sys.exit(__doc__)
pid, master = os.forkpty()
if pid == 0:
    try:
        os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
        os.execvp(sys.argv[1], sys.argv[1:])
    finally:
        os._exit(127)
while True:
    try:
        if not os.read(master, 65536):
            break
    except OSError:  # EIO: no slave is open any more
        break
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
