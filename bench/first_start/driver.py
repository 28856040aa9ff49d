"""Times whole first starts, ours and the scripted anchor, alternately; run on
a display (with_display.sh) with the hosts of hosts.py listening.

  driver.py PROGRAM FILES_DIR HOST_NOTES WORK RUNS WARMUP

Ours: the program with a fresh data directory; its window and page drive
the run. Its phases are read from outside: when each request reached the
hosts (hosts.py), when the archive's last byte was sent, and when the
runtime's java started for the class-data dump and for the launcher (the
stand-in java notes both). The anchor: the same steps by the tools a user
would script them with, one after the other.
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import time

program, files, host_notes, work = sys.argv[1:5]
runs, warmup = int(sys.argv[5]), int(sys.argv[6])
# bench/window's frame_watch, which times the first frame on the screen that
# shows the logo (the run script builds it); our program runs under it.
frame_watch = os.environ.get("FIRST_START_FRAME_WATCH")
release = json.load(open(os.path.join(files, "release.json")))[0]
API = "http://127.0.0.1:39521/v1/liberica/releases?bench"
JAR = "http://127.0.0.1:39523/Tervold.jar"
LIMIT = 300  # seconds for one first start before it counts as failed

PHASES = ["window", "lookup", "download", "extraction", "class data", "launcher"]
WHAT = {
    "window": "exec to the release request (window, page, its 100 ms start delay)",
    "lookup": "release request to archive request (answer, settings)",
    "download": "archive request to its last byte sent",
    "extraction": "last byte to the class-data dump's start",
    "class data": "dump's start to the JAR request (dump, marker)",
    "launcher": "JAR request to the launcher's start (JAR written, spawn)",
}


def read_notes(path, since=0.0):
    """{what: first epoch time at or after since} from "EPOCH WHAT" lines."""
    out = {}
    if os.path.exists(path):
        for line in open(path):
            t, what = line.split(" ", 1)
            if float(t) >= since:
                out.setdefault(what.strip(), float(t))
    return out


def status_kib(pid, *fields):
    out = dict.fromkeys(fields, 0)
    try:
        for line in open(f"/proc/{pid}/status"):
            key = line.split(":", 1)[0]
            if key in out:
                out[key] = int(line.split()[1])
    except OSError:
        pass
    return out


TICK = os.sysconf("SC_CLK_TCK")


def tree_cpu(pid, seen):
    """Notes in seen[pid] = (name, CPU seconds so far) for pid and its descendants.
    The kernel's children lists keep the walk to our own tree."""
    todo = [pid]
    while todo:
        p = todo.pop()
        try:
            stat = open(f"/proc/{p}/stat").read()
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat[stat.rindex(")") + 2:].split()
            seen[p] = (name, (int(fields[11]) + int(fields[12])) / TICK)
            for task in os.listdir(f"/proc/{p}/task"):
                todo += [int(c) for c in open(f"/proc/{p}/task/{task}/children").read().split()]
        except (OSError, ValueError):
            continue


def cpu_by_kind(seen, program_pid):
    kinds = {"program": 0.0, "web processes": 0.0, "java (dump)": 0.0, "other": 0.0}
    for pid, (name, cpu) in seen.items():
        if pid == program_pid:
            kinds["program"] += cpu
        elif name.startswith("WebKit"):
            kinds["web processes"] += cpu
        elif name.startswith("java"):
            kinds["java (dump)"] += cpu
        else:
            kinds["other"] += cpu
    return kinds


def run_ours(n):
    data = os.path.join(work, f"ours-{n}")
    java_notes = os.path.join(work, f"ours-{n}.java")
    log = open(os.path.join(work, f"ours-{n}.log"), "w")
    env = dict(os.environ, XDG_DATA_HOME=data, FIRST_START_NOTES=java_notes)
    frame_file = os.path.join(work, f"ours-{n}.frame")
    cmd = [frame_watch, "--keep", frame_file, "Tervold Launcher", program] if frame_watch else [program]
    start = time.time()
    proc = subprocess.Popen(cmd, env=env, stdout=log, stderr=subprocess.STDOUT, cwd=work)
    program_pid = proc.pid
    peak, anon, seen = 0, 0, {}
    while proc.poll() is None:
        if frame_watch and program_pid == proc.pid:
            try:
                children = open(f"/proc/{proc.pid}/task/{proc.pid}/children").read().split()
                if children:
                    program_pid = int(children[0])
            except OSError:
                pass
        mem = status_kib(program_pid, "VmHWM", "RssAnon")
        peak, anon = max(peak, mem["VmHWM"]), max(anon, mem["RssAnon"])
        tree_cpu(proc.pid, seen)
        if time.time() - start > LIMIT:
            proc.kill()
            sys.exit(f"our first start did not end within {LIMIT} s; see {log.name}")
        time.sleep(0.05)
    if proc.returncode != 0:
        sys.exit(f"our first start ended with status {proc.returncode}; see {log.name}")
    for _ in range(100):  # the launcher was started; its note may lag a little
        if "launcher" in read_notes(java_notes):
            break
        time.sleep(0.05)
    hosts = read_notes(host_notes, start)
    java = read_notes(java_notes)
    marks = [start] + [hosts.get("release"), hosts.get("archive"), hosts.get("archive-sent"),
                       java.get("dump"), hosts.get("jar"), java.get("launcher")]
    if None in marks:
        sys.exit(f"our first start left out a step: hosts {hosts}, java {java}")
    if not os.path.exists(os.path.join(data, "TervoldLauncherStore", f"JRE-{release['featureVersion']}",
                                       "lib", "server", "classes.jsa")):
        sys.exit("our first start made no class-data archive")
    shutil.rmtree(data)
    phases = {p: (marks[i + 1] - marks[i]) * 1000 for i, p in enumerate(PHASES)}
    frame = float(open(frame_file).read()) if frame_watch and os.path.exists(frame_file) else None
    return {"total": (marks[-1] - start) * 1000, "phases": phases, "peak_kib": peak,
            "anon_kib": anon, "cpu": cpu_by_kind(seen, program_pid), "frame": frame}


def run_anchor(n):
    top = os.path.join(work, f"anchor-{n}")
    runtime = os.path.join(top, "runtime")
    os.makedirs(runtime)
    env = dict(os.environ, FIRST_START_NOTES=os.path.join(work, f"anchor-{n}.java"))
    steps = [
        ("lookup", ["curl", "-sSf", "-o", os.path.join(top, "release.json"), API]),
        ("download", ["curl", "-sSf", "-o", os.path.join(top, release["filename"]),
                      release["downloadUrl"]]),
        ("extraction", ["bsdtar", "-xf", os.path.join(top, release["filename"]), "-C", runtime,
                        "--strip-components", "1"]),
        ("class data", [os.path.join(runtime, "bin", "java"), "-Xshare:dump"]),
        ("launcher", ["curl", "-sSf", "-o", os.path.join(top, "Launcher.jar"), JAR]),
    ]
    phases, cpu = {}, 0.0
    with open(os.devnull, "w") as null:
        for name, argv in steps:
            t = time.perf_counter()
            pid = os.posix_spawnp(argv[0], argv, env, file_actions=[
                (os.POSIX_SPAWN_DUP2, null.fileno(), 1), (os.POSIX_SPAWN_DUP2, null.fileno(), 2)])
            _, status, usage = os.wait4(pid, 0)
            phases[name] = (time.perf_counter() - t) * 1000
            if os.waitstatus_to_exitcode(status) != 0:
                sys.exit(f"anchor step failed: {' '.join(argv)}")
            cpu += usage.ru_utime + usage.ru_stime
    if not os.path.exists(os.path.join(runtime, "lib", "server", "classes.jsa")):
        sys.exit("the anchor's dump made no class-data archive")
    shutil.rmtree(top)
    return {"total": sum(phases.values()), "phases": phases, "cpu": cpu}


for n in range(warmup):
    run_anchor(f"warm{n}")
    run_ours(f"warm{n}")
ours, anchor = [], []
for n in range(runs):  # alternating, so that the machine's load falls on both
    pair = [(ours, run_ours), (anchor, run_anchor)]
    for results, run in (pair if n % 2 == 0 else pair[::-1]):
        results.append(run(n))


def median_run(results):
    return sorted(results, key=lambda r: r["total"])[(len(results) - 1) // 2]


o, a = median_run(ours), median_run(anchor)
print(f"first start, {runs} runs each, alternating; the run with the median total of each:")
print(f"  {'phase':<11} {'ours ms':>8} {'anchor ms':>10}   ours: from .. to")
for p in PHASES:
    theirs = f"{a['phases'][p]:10.0f}" if p in a["phases"] else f"{'-':>10}"
    print(f"  {p:<11} {o['phases'][p]:8.0f} {theirs}   {WHAT[p]}")
print(f"  {'total':<11} {o['total']:8.0f} {a['total']:10.0f}")
if o.get("frame") is not None:
    frames = [r["frame"] for r in ours if r.get("frame") is not None]
    print(f"  window phase, its first frame on the screen showing the logo: {o['frame']:.0f} ms "
          f"from exec (best {min(frames):.0f} ms; frame_watch polls the X server)")
print("  totals, ours:   " + ", ".join(f"{r['total']:.0f}" for r in ours) + " ms")
print("  totals, anchor: " + ", ".join(f"{r['total']:.0f}" for r in anchor) + " ms")
cpu = " + ".join(f"{k} {v:.1f}" for k, v in o["cpu"].items() if v > 0)
print(f"  CPU seconds, ours: {cpu} (sampled every 50 ms); anchor: {a['cpu']:.1f}")
print(f"  ours' own memory: peak resident {o['peak_kib'] / 1024:.0f} MiB, of it anonymous "
      f"{o['anon_kib'] / 1024:.0f} MiB (the rest is mapped libraries: GTK, WebKit)")
print(f"  anchor: curl (release answer), curl (archive), bsdtar -xf, java -Xshare:dump, curl (JAR)")
print(f"  load average {os.getloadavg()[0]:.1f}")
peak = max(r["peak_kib"] for r in ours) / 1024
print(f"first_start: ratio {o['total'] / a['total']:.2f} (ours/anchor), peak {peak:.1f} MiB")
