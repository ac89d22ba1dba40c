#!/usr/bin/python3
"""How much of the advice's misses chance accounts for, on a blocks.tsv of advice-corpus.sh.

  bench/advice-noise.py WORK_DIR [JOBS]

For every block of WORK_DIR/blocks.tsv, damages it as no rule would: adds
its offset in the block to 15, then to 100, aligned 4-byte words picked at
random, five times each: as many damaged blocks as there are programs to
try (seeded by the block, so the same every run), and
compresses each with xz -6 and zstd -19 (the smallest and largest kept in
WORK_DIR/noise.tsv, which a later run reuses). A block on which such damage
beats the block as it is by more than 0.3% is one where a rule that
converts a few words can win by chance. Then prints per kind and
compressor: how often the advice was within 0.3% of the best; how often
it was, or missed only by chance (the best program was no smaller than the
smallest damaged block); how often it was more than 0.3% worse than none,
and how often beyond chance (smaller than the largest damaged block is
chance); how often damage beat none by more than 0.3%. Then each miss
beyond chance. Only the standard library, xz and zstd.
"""
import os
import random
import subprocess
import sys
import zlib
from concurrent.futures import ThreadPoolExecutor

WORDS = (15, 100)
TRIES = 5


def compressed(data, comp):
    cmd = ["xz", "-6", "-c"] if comp == "xz" else ["zstd", "-19", "-q", "-c"]
    return len(subprocess.run(cmd, input=bytes(data), capture_output=True, check=True).stdout)


def damaged(work, kind, index):
    with open(os.path.join(work, "streams", kind), "rb") as f:
        f.seek(index << 20)
        block = f.read(1 << 20)
    rng = random.Random(index * 7919 + zlib.crc32(kind.encode()))
    sizes = {"xz": [], "zstd": []}
    for words in WORDS:
        for _ in range(TRIES):
            b = bytearray(block)
            for _ in range(words):
                p = rng.randrange(0, max(1, len(b) - 4)) & ~3
                v = (int.from_bytes(b[p:p + 4], "little") + p) & 0xFFFFFFFF
                b[p:p + 4] = v.to_bytes(4, "little")
            for comp in sizes:
                sizes[comp].append(compressed(b, comp))
    return (kind, index, min(sizes["xz"]), max(sizes["xz"]), min(sizes["zstd"]),
            max(sizes["zstd"]))


def main():
    work = sys.argv[1]
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count()
    with open(os.path.join(work, "blocks.tsv")) as f:
        header = f.readline().rstrip("\n").split("\t")
        rows = [line.rstrip("\n").split("\t") for line in f]
    rules = [h[3:] for h in header if h.startswith("xz:")]
    n = len(rules)
    noise_path = os.path.join(work, "noise.tsv")
    noise = {}
    if os.path.exists(noise_path):
        with open(noise_path) as f:
            for line in f:
                p = line.split("\t")
                noise[(p[0], int(p[1]))] = [int(v) for v in p[2:6]]
    todo = [(r[0], int(r[1])) for r in rows if (r[0], int(r[1])) not in noise]
    if todo:
        with ThreadPoolExecutor(jobs) as pool, open(noise_path, "a") as out:
            for r in pool.map(lambda t: damaged(work, *t), todo):
                noise[(r[0], r[1])] = list(r[2:])
                out.write("%s\t%d\t%d\t%d\t%d\t%d\n" % r)
    stats, misses = {}, []
    for r in rows:
        kind, index = r[0], int(r[1])
        advice = r[2 + 2 * n]
        # The programs are branchconv (plain) and branchconv-RULE.
        name = "none" if advice == "none" else advice[len("branchconv-"):] or "plain"
        v = rules.index(name)
        low_high = noise[(kind, index)]
        for c, comp in enumerate(("xz", "zstd")):
            sizes = [int(x) for x in r[2 + c * n:2 + (c + 1) * n]]
            low, high = low_high[2 * c], low_high[2 * c + 1]
            best = min(sizes)
            near = sizes[v] <= best * 1.003
            chance = best >= low
            worse = sizes[v] > sizes[0] * 1.003
            for key in ((kind, comp), ("all", comp)):
                s = stats.setdefault(key, [0] * 6)
                s[0] += 1
                s[1] += near
                s[2] += near or chance
                s[3] += worse
                s[4] += worse and sizes[v] > high
                s[5] += low < sizes[0] * 0.997
            if not near and not chance:
                misses.append("%s %d %s: advice %s %+.2f%%, best %s %+.2f%%, damage at best %+.2f%%"
                              % (kind, index, comp, name, 100 * (sizes[0] - sizes[v]) / sizes[0],
                                 rules[sizes.index(best)], 100 * (sizes[0] - best) / sizes[0],
                                 100 * (sizes[0] - low) / sizes[0]))
    print("%-16s %-5s %6s %10s %17s %8s %14s %14s" % ("kind", "comp", "blocks", "near best",
                                                     "near or chance", "worse", "beyond chance",
                                                     "damage wins"))
    for (kind, comp), s in sorted(stats.items(), key=lambda i: (i[0][0] == "all", i[0])):
        print("%-16s %-5s %6d %9.1f%% %16.1f%% %7.1f%% %13.1f%% %13.1f%%" % (
            kind, comp, s[0], 100 * s[1] / s[0], 100 * s[2] / s[0], 100 * s[3] / s[0],
            100 * s[4] / s[0], 100 * s[5] / s[0]))
    for m in misses:
        print("miss beyond chance:", m)


if __name__ == "__main__":
    main()
