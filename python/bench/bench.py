"""The Python package's speed beside the C interface's, run by hand:

    taskset -c 8-11 /usr/bin/python3 python/bench/bench.py

with the package importable (PYTHONPATH or a venv). It compiles
c_reference.c against the static library the package was built with, then
times, on the first core it may run on, encode() of 1 MiB against the C
one-shot call on the same buffer, and Encoder.update() in 64 KiB pieces
against the C stream; then four threads on four cores, each converting its
own 32 MiB buffer (encode() and encode_into()), against one thread
converting one. Medians over the
repetitions."""

import argparse
import glob
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import branchconv

HERE = Path(__file__).resolve().parent
TREE = HERE.parents[1]


def static_library():
    built = sorted(glob.glob(str(TREE / "python" / "build" / "temp*" / "library" / "libbranchconv.a")))
    for path in built + [str(TREE / "build" / "release" / "libbranchconv.a")]:
        if os.path.isfile(path):
            return path
    sys.exit("no libbranchconv.a: install the package from this tree, or build the release preset")


def real_code(size):
    """The x86-64 fixture, real code, repeated to `size` bytes."""
    code = (TREE / "tests" / "fixtures" / "x86-64-code.bin").read_bytes()
    return (code * (size // len(code) + 1))[:size]


def arm64_code(size):
    code = (TREE / "tests" / "fixtures" / "aarch64-code.bin").read_bytes()
    return (code * (size // len(code) + 1))[:size]


def median_ns(call, reps, batch):
    times = []
    for _ in range(reps):
        start = time.perf_counter_ns()
        for _ in range(batch):
            call()
        times.append((time.perf_counter_ns() - start) / batch)
    return statistics.median(times)


def stream_ns(data, rule, piece, reps):
    views = [memoryview(data)[at : at + piece] for at in range(0, len(data), piece)]

    def run():
        encoder = branchconv.Encoder(rule)
        for view in views:
            encoder.update(view)
        encoder.flush()

    return median_ns(run, reps, 1)


def threads_ns(buffers, rule, reps, convert=branchconv.encode):
    def run():
        threads = [threading.Thread(target=convert, args=(b, rule)) for b in buffers]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    return median_ns(run, reps, 1)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rules", default="plain,arm64", help="comma-separated rules")
    parser.add_argument("--reps", type=int, default=5, help="repetitions in a round")
    parser.add_argument("--rounds", type=int, default=9, help="rounds of C and Python in turn")
    args = parser.parse_args()
    cores = sorted(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as work:
        work = Path(work)
        program = work / "c_reference"
        subprocess.run(["cc", "-O2", "-std=c99", "-o", str(program), str(HERE / "c_reference.c"),
                        "-I", str(TREE / "filter" / "include"), "-DBRANCHCONV_STATIC",
                        static_library()], check=True)
        print(f"branchconv {branchconv.__version__}, Python {sys.version.split()[0]}, "
              f"cores {cores}; medians of {args.rounds} rounds of {args.reps}")
        for rule in args.rules.split(","):
            make = arm64_code if rule in ("arm64",) else real_code
            one = make(1 << 20)
            stream = make(32 << 20)
            (work / "one.bin").write_bytes(one)
            (work / "stream.bin").write_bytes(stream)
            os.sched_setaffinity(0, {cores[0]})
            buffer = bytearray(one)
            # Rounds of the C program and of Python in turn, so that a change
            # in the shared machine's load falls on both alike.
            rounds = {"oneshot_in_place": [], "oneshot_copied": [], "stream_64k": [],
                      "encode": [], "encode_into": [], "update": []}
            for _ in range(args.rounds):
                out = subprocess.run(
                    ["taskset", "-c", str(cores[0]), str(program), str(work / "one.bin"),
                     str(work / "stream.bin"), str(branchconv.RULES.index(rule)),
                     str(args.reps), "20"],
                    check=True, capture_output=True, text=True).stdout
                for line in out.splitlines():
                    name, value = line.split()
                    rounds[name].append(float(value))
                rounds["encode"].append(median_ns(lambda: branchconv.encode(one, rule), args.reps, 20))
                rounds["encode_into"].append(
                    median_ns(lambda: branchconv.encode_into(buffer, rule), args.reps, 20))
                rounds["update"].append(stream_ns(stream, rule, 65536, args.reps))
            c = {name: statistics.median(rounds[name])
                 for name in ("oneshot_in_place", "oneshot_copied", "stream_64k")}
            encode = statistics.median(rounds["encode"])
            into = statistics.median(rounds["encode_into"])
            streamed = statistics.median(rounds["update"])
            c_stream = c["stream_64k"]
            print(f"\n{rule}: 1 MiB one-shot")
            print(f"  C branchconv_convert in place  {c['oneshot_in_place'] / 1e3:8.1f} us")
            print(f"  C memcpy + branchconv_convert  {c['oneshot_copied'] / 1e3:8.1f} us")
            print(f"  Python encode()                {encode / 1e3:8.1f} us  "
                  f"({encode / c['oneshot_copied'] - 1:+.1%} vs C copied, "
                  f"{encode / c['oneshot_in_place'] - 1:+.1%} vs C in place)")
            print(f"  Python encode_into()           {into / 1e3:8.1f} us  "
                  f"({into / c['oneshot_in_place'] - 1:+.1%} vs C in place)")
            print(f"{rule}: 32 MiB stream in 64 KiB pieces")
            print(f"  C stream                       {len(stream) / c_stream:8.2f} GB/s")
            print(f"  Python Encoder.update()        {len(stream) / streamed:8.2f} GB/s  "
                  f"({c_stream / streamed:.1%} of C)")
            if len(cores) >= 4:
                buffers = [make(32 << 20) for _ in range(4)]
                writable = [bytearray(b) for b in buffers]
                for name, convert, inputs in (("encode", branchconv.encode, buffers),
                                              ("encode_into", branchconv.encode_into, writable)):
                    ones, fours = [], []
                    for _ in range(args.rounds):
                        os.sched_setaffinity(0, {cores[0]})
                        ones.append(threads_ns(inputs[:1], rule, args.reps, convert))
                        os.sched_setaffinity(0, set(cores[:4]))
                        fours.append(threads_ns(inputs, rule, args.reps, convert))
                    one_thread, four = statistics.median(ones), statistics.median(fours)
                    if name == "encode_into":
                        c_ones, c_fours = [], []
                        for _ in range(args.rounds):
                            out = dict(line.split() for line in subprocess.run(
                                ["taskset", "-c", ",".join(map(str, cores[:4])), str(program),
                                 str(work / "one.bin"), str(work / "stream.bin"),
                                 str(branchconv.RULES.index(rule)), str(args.reps), "1", "threads"],
                                check=True, capture_output=True, text=True).stdout.splitlines())
                            c_ones.append(float(out["threads_1"]))
                            c_fours.append(float(out["threads_4"]))
                        c_one, c_four = statistics.median(c_ones), statistics.median(c_fours)
                        print(f"{rule}: C branchconv_convert of 32 MiB per thread")
                        print(f"  1 thread, 1 buffer             {c_one / 1e6:8.2f} ms")
                        print(f"  4 threads, 4 buffers           {c_four / 1e6:8.2f} ms  "
                              f"({c_four / c_one:.2f} x one thread's time)")
                    print(f"{rule}: {name}() of 32 MiB per thread")
                    print(f"  1 thread, 1 buffer             {one_thread / 1e6:8.2f} ms")
                    print(f"  4 threads, 4 buffers           {four / 1e6:8.2f} ms  "
                          f"({four / one_thread:.2f} x one thread's time)")
            os.sched_setaffinity(0, set(cores))


if __name__ == "__main__":
    main()
