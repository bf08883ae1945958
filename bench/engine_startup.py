#!/usr/bin/env python3
"""Times `fanwarden --json` as a whole process against a trivial process.

Runs the engine on a copy of a machine file and /bin/true alternately, so both see
the same machine state, and prints the median wall time of each and their ratio.
Peak memory is the VmHWM of each program, read while it is stopped at its exit under
ptrace: a child's ru_maxrss would also count the parent's pages copied at fork.

Usage: bench/engine_startup.py BUILD/bin/fanwarden MACHINE_FILE [RUNS]
"""
import ctypes
import os
import shutil
import statistics
import sys
import tempfile
import time


def run_once(argv, env):
    devnull = os.open(os.devnull, os.O_WRONLY)
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    os.close(devnull)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed")
    return elapsed


PTRACE_TRACEME, PTRACE_CONT, PTRACE_SETOPTIONS = 0, 7, 0x4200
PTRACE_O_TRACEEXIT = 0x40
libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]


def peak_memory_kib(argv, env):
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        libc.ptrace(PTRACE_TRACEME, 0, None, None)
        os.execve(argv[0], argv, env)
    os.waitpid(pid, 0)  # stopped at exec
    libc.ptrace(PTRACE_SETOPTIONS, pid, None, PTRACE_O_TRACEEXIT)
    libc.ptrace(PTRACE_CONT, pid, None, None)
    os.waitpid(pid, 0)  # stopped at exit, memory still mapped
    with open(f"/proc/{pid}/status") as status:
        hwm = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    libc.ptrace(PTRACE_CONT, pid, None, None)
    os.waitpid(pid, 0)
    return hwm


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    engine, machine = os.path.abspath(sys.argv[1]), sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 500
    with tempfile.TemporaryDirectory() as folder:
        copy = os.path.join(folder, "machine.smc")
        shutil.copyfile(machine, copy)
        env = dict(os.environ, FANWARDEN_SIMULATOR=copy)
        engine_times, trivial_times, ratios = [], [], []
        for _ in range(runs):
            e = run_once([engine, "--json"], env)
            t = run_once(["/bin/true"], env)
            engine_times.append(e)
            trivial_times.append(t)
            ratios.append(e / t)
        engine_rss = max(peak_memory_kib([engine, "--json"], env) for _ in range(5))
        trivial_rss = max(peak_memory_kib(["/bin/true"], env) for _ in range(5))
    print(f"runs                      {runs}")
    print(f"fanwarden --json median   {statistics.median(engine_times) * 1e6:8.0f} us")
    print(f"/bin/true median          {statistics.median(trivial_times) * 1e6:8.0f} us")
    print(f"median time ratio         {statistics.median(ratios):8.2f}  (goal <= 1.5)")
    print(f"peak memory fanwarden     {engine_rss:8d} KiB")
    print(f"peak memory /bin/true     {trivial_rss:8d} KiB")
    print(f"peak memory ratio         {engine_rss / trivial_rss:8.2f}  (goal <= 2.0)")


if __name__ == "__main__":
    main()
