#!/usr/bin/python3
"""Fits and tries the advice's weights on blocks.tsv files of advice-corpus.sh.

  bench/advice-fit.py fit FAMILY FEATURES TSV...   least squares of each
      block's real saving (the mean of xz -6's and zstd -19's, in bytes) on
      the counts of the family's rules named in FEATURES (a comma-separated
      choice of new, lost, kept, neither, strided); prints the weights in
      1/256 bytes.
  bench/advice-fit.py try TSV...          the choices the weights below give
      (edit them to try others), per kind and compressor, as advice-corpus.sh
      prints them, and every block not within 0.3% of the best.

The TSV files need the counts with the strided field (ADVICE_ONLY=1 with a
build that prints it). Only the standard library.
"""
import sys

FAMILY = {"plain": "x86", "zoned": "x86", "arm64": "arm64", "arm": "word", "ppc": "word",
          "ppc64le": "word", "sparc": "word", "riscv": "riscv", "thumb": "grid2",
          "s390x": "grid2"}
FEATURES = ("new", "lost", "kept", "neither", "strided")
# Weights in 1/256 bytes, as in expected_saving (filter/advice.cpp), and
# the shift of the margin's bound by length (rule_margin).
WEIGHTS = {
    "x86": (1152, -1408, -768, -64, -512),
    "arm64": (640, -1024, 0, -512, -256),
    "word": (640, -704, 0, -320, 0),
    "riscv": (768, -640, 0, -192, 0),
    "grid2": (704, -640, 0, -320, 0),
}
MARGIN_SHIFT = 12


def load(paths):
    blocks = []
    for path in paths:
        with open(path) as f:
            header = f.readline().rstrip("\n").split("\t")
            rules = [h[3:] for h in header if h.startswith("xz:")][1:]
            n = len(rules) + 1
            for line in f:
                cols = line.rstrip("\n").split("\t")
                xz = [int(v) for v in cols[2:2 + n]]
                zs = [int(v) for v in cols[2 + n:2 + 2 * n]]
                counts = {}
                for field in cols[3 + 2 * n:]:
                    name, values = field.split("=")
                    parts = values.split(":")
                    conv, new, lost, kept = (int(v) for v in parts[1:5])
                    strided = int(parts[5]) if len(parts) > 5 else 0
                    counts[name] = (new, lost, kept, conv - new - lost - kept, strided)
                blocks.append({"kind": cols[0], "index": int(cols[1]), "rules": rules,
                               "xz": xz, "zstd": zs, "counts": counts})
    return blocks


def solve(a, b):
    n = len(b)
    m = [row[:] + [b[i]] for i, row in enumerate(a)]
    for c in range(n):
        p = max(range(c, n), key=lambda r: abs(m[r][c]))
        if abs(m[p][c]) < 1e-9:
            continue
        m[c], m[p] = m[p], m[c]
        for r in range(n):
            if r != c and m[c][c]:
                f = m[r][c] / m[c][c]
                m[r] = [x - f * y for x, y in zip(m[r], m[c])]
    return [m[i][n] / m[i][i] if m[i][i] else 0.0 for i in range(n)]


def fit(family, blocks, use):
    k = len(use)
    ata = [[0.0] * k for _ in range(k)]
    atb = [0.0] * k
    rows = 0
    for blk in blocks:
        for v, rule in enumerate(blk["rules"], 1):
            if FAMILY[rule] != family:
                continue
            x = [blk["counts"][rule][FEATURES.index(u)] for u in use]
            if not any(x):
                continue
            y = ((blk["xz"][0] - blk["xz"][v]) + (blk["zstd"][0] - blk["zstd"][v])) / 2
            rows += 1
            for i in range(k):
                atb[i] += x[i] * y
                for j in range(k):
                    ata[i][j] += x[i] * x[j]
    return rows, solve(ata, atb)


def saving(counts, family):
    w = WEIGHTS[family]
    return int(sum(a * b for a, b in zip(w, counts)) / 256)


def choose(blk):
    best, most = 0, 0
    for v, rule in enumerate(blk["rules"], 1):
        counts = blk["counts"][rule]
        s = saving(counts, FAMILY[rule])
        margin = min(sum(counts[:4]) // 4, (1 << 20) >> MARGIN_SHIFT)
        if s > margin and (best == 0 or s > most):
            best, most = v, s
    return best


def try_weights(blocks):
    stats = {}
    misses = []
    for blk in blocks:
        v = choose(blk)
        for comp in ("xz", "zstd"):
            sizes = blk[comp]
            best = min(sizes)
            near = sizes[v] <= best * 1.003
            worse = sizes[v] > sizes[0] * 1.003
            for key in ((blk["kind"], comp), ("all", comp)):
                s = stats.setdefault(key, [0, 0, 0])
                s[0] += 1
                s[1] += near
                s[2] += worse
            if not near:
                b = sizes.index(best)
                name = lambda i: "none" if i == 0 else blk["rules"][i - 1]
                misses.append("%s %d %s: advice %s %+.2f%%, best %s %+.2f%%" % (
                    blk["kind"], blk["index"], comp, name(v),
                    100 * (sizes[0] - sizes[v]) / sizes[0], name(b),
                    100 * (sizes[0] - best) / sizes[0]))
    for (kind, comp), (n, near, worse) in sorted(stats.items(), key=lambda i: (i[0][0] == "all", i[0])):
        print("%-16s %-5s %5d %6.1f%% %5.1f%%" % (kind, comp, n, 100 * near / n, 100 * worse / n))
    for m in misses:
        print("miss", m)


def main():
    if sys.argv[1] == "fit":
        family = sys.argv[2]
        use = sys.argv[3].split(",")
        rows, w = fit(family, load(sys.argv[4:]), use)
        print(family, rows, "rows:", " ".join("%s=%d" % (u, round(256 * x)) for u, x in zip(use, w)))
    else:
        try_weights(load(sys.argv[2:]))


if __name__ == "__main__":
    main()
