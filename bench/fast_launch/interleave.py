"""Times two commands run alternately, so that whatever else loads the machine
falls on both alike. Each run is one whole process (posix_spawn to wait4):
wall time, and the process's own CPU time from its rusage.

  interleave.py RUNS WARMUP NAME=COMMAND NAME=COMMAND

COMMAND is split like a shell word list (shlex). Prints one JSON object:
{NAME: {"wall": [ms...], "cpu": [ms...]}, ..., "load": [1, 5, 15 min]}.
The order within a pair flips every run, so neither always goes first.
"""
import json
import os
import shlex
import sys
import time


def run_once(argv):
    start = time.perf_counter_ns()
    pid = os.posix_spawnp(argv[0], argv, os.environ)
    _, status, usage = os.wait4(pid, 0)
    wall = (time.perf_counter_ns() - start) / 1e6
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed ({status}): {shlex.join(argv)}")
    return wall, (usage.ru_utime + usage.ru_stime) * 1000


def main():
    runs, warmup = int(sys.argv[1]), int(sys.argv[2])
    commands = []
    for argument in sys.argv[3:]:
        name, command = argument.split("=", 1)
        commands.append((name, shlex.split(command)))
    for _ in range(warmup):
        for _, argv in commands:
            run_once(argv)
    out = {name: {"wall": [], "cpu": []} for name, _ in commands}
    for i in range(runs):
        order = commands if i % 2 == 0 else commands[::-1]
        for name, argv in order:
            wall, cpu = run_once(argv)
            out[name]["wall"].append(wall)
            out[name]["cpu"].append(cpu)
    out["load"] = list(os.getloadavg())
    json.dump(out, sys.stdout)


main()
