#!/usr/bin/env python3
"""Renders damaged copies of every seed file kevra reads and sorts the runs.

Seeds are the fuzzers' committed corpora (small valid files of every
format kevra reads: fuzz/png, fuzz/image, fuzz/video), each mutated three
ways: cut short at ten points, a few bytes changed (25 mutants), and a
header field set to an extreme value (5 mutants); the fuzzers' own findings
(found-*) run as they are. Every run must either render (exit 0, an output
a second reader opens) or fail safely: exit 1, one line of kevra's own
("kevra: error: ...", after kevra's own notes if any), no output and no
temporary file left. Anything else
is bad: a crash, a hang (killed after 30 s), another exit status, a message
of several lines or a library's, an output left behind, an output no other
reader opens, or a run over 5 s or 300 MB (such a run is timed once more on
its own before it counts, as the machine may be busy).

    tests/hostile/mutants.py KEVRA [--short] [--jobs N] [--keep DIR]

--short takes one mutant of each kind a seed (about 170 runs, under a
minute); the full run is about 2,300. Prints the table and exits 1 when any
run is bad, listing them.
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CORPORA = {"image": ["fuzz/png/corpus", "fuzz/image/corpus"], "video": ["fuzz/video/corpus"]}
TIMEOUT_S, BOUND_S, BOUND_KB = 30, 5.0, 300 * 1024
CUTS = [0.02, 0.05, 0.1, 0.25, 0.4, 0.5, 0.6, 0.75, 0.9, 0.99]
EXTREMES = [b"\x00\x00\x00\x00", b"\xff\xff\xff\xff", b"\x7f\xff\xff\xff", b"\x80\x00\x00\x00", b"\x00\x01\x00\x00"]


def seeds():
    """(kind, path, class) for every seed; class "artifact" for fuzzer findings."""
    for kind, folders in CORPORA.items():
        for folder in folders:
            for name in sorted(os.listdir(os.path.join(ROOT, folder))):
                path = os.path.join(ROOT, folder, name)
                yield kind, path, "artifact" if name.startswith("found-") else "seed"


def mutants(data, rng, short):
    """(class, bytes) of the mutants of one seed."""
    cuts = CUTS[5:6] if short else CUTS
    for fraction in cuts:
        yield "truncated", data[: max(1, int(len(data) * fraction))]
    for _ in range(1 if short else 25):
        changed = bytearray(data)
        for _ in range(rng.randint(1, 8)):
            changed[rng.randrange(len(changed))] = rng.randrange(256)
        yield "bytes changed", bytes(changed)
    head = min(len(data), 512)
    for i in range(1 if short else 5):
        changed = bytearray(data)
        width = rng.choice([2, 4])
        at = rng.randrange(0, max(1, head - width)) & ~(width - 1)
        changed[at : at + width] = EXTREMES[i % len(EXTREMES)][:width]
        yield "header fields set", bytes(changed)


def run_kevra(kevra, folder, name, kind):
    """Renders folder/name; returns (status or -signal or None for a hang, stderr, seconds, peak KB)."""
    output = "out.mkv" if kind == "video" else "out.png"
    start = time.monotonic()
    with open(os.path.join(folder, ".stderr"), "wb") as err:
        child = subprocess.Popen([kevra, "render", name, "-o", output, "-q", "--kevra", "20"], cwd=folder,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        hung = threading.Event()

        def kill():
            hung.set()
            child.send_signal(signal.SIGKILL)

        timer = threading.Timer(TIMEOUT_S, kill)
        timer.start()
        _, raw, usage = os.wait4(child.pid, 0)
        timer.cancel()
        child.returncode = 0
    seconds = time.monotonic() - start
    with open(os.path.join(folder, ".stderr"), "rb") as err:
        errors = err.read().decode("utf-8", "replace")
    status = None if hung.is_set() else (os.WEXITSTATUS(raw) if os.WIFEXITED(raw) else -os.WTERMSIG(raw))
    return status, errors, seconds, usage.ru_maxrss


def readable(folder, output):
    """Whether a second reader opens the output: ffprobe for a video, oiiotool for an image."""
    path = os.path.join(folder, output)
    if output.endswith(".mkv"):
        probe = ["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                 "stream=nb_read_frames", "-of", "csv=p=0", path]
        done = subprocess.run(probe, capture_output=True, text=True)
        return done.returncode == 0 and done.stdout.strip().isdigit() and int(done.stdout.strip()) > 0
    return subprocess.run(["oiiotool", "--info", path], capture_output=True).returncode == 0


def judge(kevra, work, index, kind, suffix, data):
    """Runs one mutant in a folder of its own; returns (verdict, why, seconds, peak KB)."""
    folder = os.path.join(work, str(index))
    os.makedirs(folder)
    name = "in" + suffix
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    output = "out.mkv" if kind == "video" else "out.png"
    status, errors, seconds, peak = run_kevra(kevra, folder, name, kind)
    left = [n for n in os.listdir(folder) if n not in (name, ".stderr")]
    temporaries = [n for n in left if ".tmp-" in n]
    verdict, why = "bad", ""
    if status is None:
        why = "hung"
    elif status < 0:
        why = "killed by signal %d" % -status
    elif temporaries:
        why = "left a temporary file"
    elif status == 0:
        verdict, why = ("rendered", "") if readable(folder, output) else ("bad", "rendered an unreadable output")
    elif status == 1:
        lines = errors.splitlines()
        # One error line, last; before it only kevra's own notes (a video's
        # streams it does not copy, said as the output opens).
        one_line = (errors.endswith("\n") and lines[-1:] != [] and lines[-1].startswith("kevra: error: ") and
                    all(l.startswith(("kevra: note: ", "kevra: warning: ")) for l in lines[:-1]))
        if not one_line:
            why = "message not one line of kevra's: " + errors[:200].replace("\n", "\\n")
        elif left:
            why = "failed but left " + ", ".join(left)
        else:
            verdict = "failed safely"
    else:
        why = "exit status %d: %s" % (status, errors[:200].replace("\n", "\\n"))
    if verdict != "bad" and (seconds > BOUND_S or peak > BOUND_KB):
        verdict, why = "over", "took %.2f s, %d MB" % (seconds, peak // 1024)
    return verdict, why, seconds, peak, folder


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kevra")
    parser.add_argument("--short", action="store_true")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--keep", help="copy the bad mutants here")
    args = parser.parse_args()
    kevra = os.path.abspath(args.kevra)

    cases = []  # (class, kind, suffix, bytes)
    for kind, path, role in seeds():
        with open(path, "rb") as f:
            data = f.read()
        suffix = os.path.splitext(path)[1]
        if role == "artifact":
            cases.append(("fuzzer artifacts", kind, suffix, data))
            continue
        rng = random.Random(os.path.basename(path))  # the same mutants every run
        for cls, mutated in mutants(data, rng, args.short):
            cases.append((cls, kind, suffix, mutated))

    work = tempfile.mkdtemp(prefix="kevra-mutants-")
    results = []
    try:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            futures = [pool.submit(judge, kevra, work, i, kind, suffix, data)
                       for i, (_, kind, suffix, data) in enumerate(cases)]
            results = [f.result() for f in futures]
        # A run over the bounds on a busy machine is timed again alone.
        for i, (verdict, why, seconds, peak, folder) in enumerate(results):
            if verdict == "over":
                cls, kind, suffix, data = cases[i]
                shutil.rmtree(folder)
                again = judge(kevra, work, "again-%d" % i, kind, suffix, data)
                results[i] = again if again[0] != "over" else ("bad", again[1], again[2], again[3], again[4])
        classes = ["truncated", "bytes changed", "header fields set", "fuzzer artifacts"]
        print("| Input class | Tried | Failed safely | Rendered | Bad |")
        print("|---|---|---|---|---|")
        total = [0, 0, 0, 0]
        for cls in classes:
            row = [r for c, r in zip(cases, results) if c[0] == cls]
            counts = [len(row), sum(r[0] == "failed safely" for r in row), sum(r[0] == "rendered" for r in row),
                      sum(r[0] == "bad" for r in row)]
            total = [a + b for a, b in zip(total, counts)]
            print("| %s | %s |" % (cls, " | ".join("{:,}".format(n) for n in counts)))
        print("| all | %s |" % " | ".join("{:,}".format(n) for n in total))
        worst_s = max(r[2] for r in results)
        worst_kb = max(r[3] for r in results)
        print("\nworst time %.2f s, worst memory %d MB (bounds: %.0f s, %d MB)" %
              (worst_s, worst_kb // 1024, BOUND_S, BOUND_KB // 1024))
        bad = [(c, r) for c, r in zip(cases, results) if r[0] == "bad"]
        for (cls, kind, suffix, _), r in bad:
            print("bad: %s %s (%s): %s" % (cls, kind, suffix, r[1]), file=sys.stderr)
            if args.keep:
                os.makedirs(args.keep, exist_ok=True)
                shutil.copy(os.path.join(r[4], "in" + suffix),
                            os.path.join(args.keep, os.path.basename(r[4]) + suffix))
        return 1 if bad else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
