"""The package against the programs and the library's promises: the bytes of
every rule, streams however cut, in-place conversion of every kind of
writable buffer, offsets, errors, threads and reference counts."""

import array
import gc
import mmap
import random
import re
import subprocess
import sys
import threading
import tracemalloc

import pytest

import branchconv
from conftest import FIXTURES, TREE

RULES = branchconv.RULES


def fixture_bytes(path):
    return path.read_bytes()


def sample(seed, size):
    """Real code of every fixture, cut and shuffled into one buffer, so that
    each rule finds its instructions in it."""
    rng = random.Random(seed)
    pieces = []
    for path in FIXTURES:
        data = path.read_bytes()
        start = rng.randrange(len(data) // 2)
        pieces.append(data[start : start + size // len(FIXTURES) + 1])
    rng.shuffle(pieces)
    return b"".join(pieces)[:size]


def random_cuts(rng, length):
    """Cut points with empty and one-byte pieces among long ones."""
    cuts, at = [], 0
    while at < length:
        step = rng.choice([0, 1, 1, 2, 3, 5, 7, 8, 9, 4095, 4096, 4097, 65536, rng.randrange(20000)])
        at = min(length, at + step)
        cuts.append(at)
    return cuts


def fed(stream, data, cuts, kind=bytes):
    out, start = [], 0
    for end in cuts:
        out.append(stream.update(kind(data[start:end])))
        start = end
    out.append(stream.update(kind(data[start:])))
    out.append(stream.flush())
    return b"".join(out)


# ---- the rules and the version ----


def test_rules_are_the_builds_table_in_its_order(programs):
    assert list(RULES) == sorted(programs, key=lambda name: programs[name][0])
    for name, (number, program) in programs.items():
        assert RULES[number] == name
        assert program.name == ("branchconv" if name == "plain" else "branchconv-" + name)


def test_version_is_the_headers_and_the_librarys():
    header = (TREE / "filter" / "include" / "branchconv" / "branchconv.h").read_text()
    version = re.search(r'#define BRANCHCONV_VERSION_STRING "([0-9.]+)"', header).group(1)
    assert branchconv.__version__ == version
    assert branchconv.library_version() == version


# ---- the bytes ----


@pytest.mark.programs
@pytest.mark.parametrize("rule", RULES)
def test_bytes_equal_the_programs_on_every_fixture(rule, programs, tmp_path):
    program = programs[rule][1]
    for path in FIXTURES:
        data = path.read_bytes()
        for mode, convert in (("c", branchconv.encode), ("d", branchconv.decode)):
            out = tmp_path / f"{path.stem}.{mode}"
            subprocess.run([str(program), mode, str(path), str(out)], check=True)
            expected = out.read_bytes()
            assert convert(data, rule) == expected, (path.name, mode)
            buffer = bytearray(data)
            (branchconv.encode_into if mode == "c" else branchconv.decode_into)(buffer, rule)
            assert buffer == expected, (path.name, mode)


@pytest.mark.parametrize("rule", RULES)
def test_every_rule_converts_real_code_and_decodes_it_back(rule):
    data = sample(1, 300_000)
    encoded = branchconv.encode(data, rule)
    assert len(encoded) == len(data)
    assert encoded != data
    assert branchconv.decode(encoded, rule) == data


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview, lambda b: array.array("B", b)])
def test_any_bytes_like_object_is_read(kind):
    data = sample(2, 50_000)
    expected = branchconv.encode(data, "plain")
    assert branchconv.encode(kind(data), "plain") == expected
    assert branchconv.decode(kind(expected), "plain") == data
    words = array.array("I", data[: len(data) // 4 * 4])
    assert branchconv.encode(words, "arm64") == branchconv.encode(words.tobytes(), "arm64")


def test_empty_and_short_inputs():
    for rule in RULES:
        for size in range(10):
            data = bytes([0xE8, 0x94, 0xEB, 0x48, 0xC0, 0xF0, 0xEF, 0x17, 0x01, 0x02][:size])
            assert branchconv.decode(branchconv.encode(data, rule), rule) == data
            encoder = branchconv.Encoder(rule)
            assert encoder.update(data) + encoder.flush() == branchconv.encode(data, rule)


# ---- streams ----


@pytest.mark.parametrize("rule", RULES)
def test_streams_cut_at_random_equal_one_call(rule):
    rng = random.Random(rule)
    data = sample(3, 200_000)
    encoded = branchconv.encode(data, rule)
    for trial in range(8):
        kind = [bytes, bytearray, memoryview][trial % 3]
        cuts = random_cuts(rng, len(data))
        assert fed(branchconv.Encoder(rule), data, cuts, kind) == encoded
        assert fed(branchconv.Decoder(rule), encoded, cuts, kind) == data


def test_a_stream_may_be_fed_nothing():
    for rule in RULES:
        assert branchconv.Encoder(rule).flush() == b""
        decoder = branchconv.Decoder(rule)
        assert decoder.update(b"") == b""
        assert decoder.flush() == b""
        assert branchconv.Encoder(rule).rule == rule


# ---- in place ----


@pytest.mark.parametrize("rule", RULES)
def test_in_place_on_memoryviews_and_their_slices(rule):
    data = sample(4, 100_000)
    guard = b"\xE8\x94\xEB\x48\xC0\xF0\xEF\x17" * 8
    for start, end in ((0, len(data)), (1, 99_999), (3, 4_099), (4096, 4096 + 33), (7, 7)):
        whole = bytearray(guard + data + guard)
        view = memoryview(whole)[len(guard) + start : len(guard) + end]
        branchconv.encode_into(view, rule)
        assert bytes(view) == branchconv.encode(data[start:end], rule)
        assert whole[: len(guard)] == guard and whole[-len(guard) :] == guard
        branchconv.decode_into(view, rule, 0)
        assert whole == bytearray(guard + data + guard)


def test_in_place_on_bytearray_mmap_and_array():
    data = sample(5, 64 * 1024)
    for rule in RULES:
        expected = branchconv.encode(data, rule)
        buffer = bytearray(data)
        branchconv.encode_into(buffer, rule)
        assert buffer == expected
        with mmap.mmap(-1, len(data)) as mapped:
            mapped[:] = data
            branchconv.encode_into(mapped, rule)
            assert mapped[:] == expected
            branchconv.decode_into(mapped, rule)
            assert mapped[:] == data
        words = array.array("I", data)
        branchconv.encode_into(words, rule)
        assert words.tobytes() == expected


# ---- offsets ----


@pytest.mark.parametrize("rule", RULES)
def test_offset_converts_as_a_stream_that_began_there(rule):
    # Zero bytes hold no instruction of any rule, so a stream of k of them
    # and then the data converts the data as a stream from offset k does.
    data = sample(6, 20_000)
    for offset in (1, 2, 3, 4, 5, 6, 7, 4097, 65536 + 2, 1 << 20):
        padded = bytes(offset) + data
        expected = branchconv.encode(padded, rule)[offset:]
        assert branchconv.encode(data, rule, offset) == expected
        assert branchconv.encode(data, rule, offset=offset) == expected
        assert branchconv.decode(expected, rule, offset) == data
        buffer = bytearray(data)
        branchconv.encode_into(buffer, rule, offset)
        assert buffer == expected
        branchconv.decode_into(buffer, rule, offset=offset)
        assert buffer == data


@pytest.mark.parametrize("rule", RULES)
def test_only_the_offset_modulo_2_to_the_32_counts(rule):
    data = sample(7, 10_000)
    for low in (0, 1, 6, 2**32 - 2):
        expected = branchconv.encode(data, rule, low)
        for high in (1, 2**31, 2**32 - 1):
            offset = high * 2**32 + low
            assert branchconv.encode(data, rule, offset) == expected, offset
            assert branchconv.decode(expected, rule, offset) == data
    assert branchconv.encode(data, rule, 2**64 - 1) == branchconv.encode(data, rule, 2**32 - 1)
    # The counts of the advice move with the offset as the conversion does.
    assert branchconv.estimate(data, rule, 2**40 + 6) == branchconv.estimate(data, rule, 6)
    assert branchconv.recommend(data, 2**40 + 6) == branchconv.recommend(data, 6)


# ---- the advice ----


@pytest.mark.programs
def test_estimate_and_recommend_agree_with_the_assess_program(build_dir):
    # branchconv-assess prints each block's saved bytes for every rule and
    # the program it recommends, with the block's offset.
    for path in FIXTURES:
        data = path.read_bytes()
        report = subprocess.run(
            [str(build_dir / "branchconv-assess"), "-b", "20000", str(path)],
            check=True, capture_output=True, text=True,
        ).stdout
        lines = report.splitlines()
        assert len(lines) == (len(data) + 19_999) // 20_000
        for line in lines:
            fields = line.split("\t")
            offset = int(fields[2].removeprefix("offset="))
            block = data[offset : offset + 20_000]
            saved = dict(field.split("=") for field in fields[3:])
            assert list(saved) == list(RULES)
            for rule in RULES:
                assert branchconv.estimate(block, rule, offset).saved_bytes == int(saved[rule])
            program = fields[0]
            expected = None if program == "none" else (
                "plain" if program == "branchconv" else program.removeprefix("branchconv-"))
            assert branchconv.recommend(block, offset) == expected


def test_estimate_is_a_named_tuple_of_the_c_fields():
    data = sample(8, 100_000)
    header = (TREE / "filter" / "include" / "branchconv" / "branchconv.h").read_text()
    struct = re.search(r"typedef struct branchconv_estimate \{(.*?)\} branchconv_estimate;",
                       header, re.S).group(1)
    fields = re.findall(r"^\s*u?int64_t (\w+);", struct, re.M)
    assert list(branchconv.Estimate._fields) == fields
    for rule in RULES:
        estimate = branchconv.estimate(data, rule)
        assert isinstance(estimate, branchconv.Estimate)
        assert estimate == branchconv.estimate(data=data, rule=rule, offset=0)
        assert estimate.converted >= estimate.new_repeats + estimate.lost_repeats
        assert all(isinstance(value, int) for value in estimate)
    assert branchconv.estimate(b"", "plain") == branchconv.Estimate(0, 0, 0, 0, 0, 0)
    assert branchconv.recommend(b"") is None


def test_recommend_picks_the_largest_saving_above_its_margin():
    rng = random.Random(9)
    for trial in range(6):
        data = sample(trial, rng.randrange(10_000, 200_000))
        saved = {rule: branchconv.estimate(data, rule).saved_bytes for rule in RULES}
        # A rule's margin: a quarter byte per conversion, at most length / 4096.
        margin = {rule: min(branchconv.estimate(data, rule).converted // 4, len(data) // 4096)
                  for rule in RULES}
        above = [rule for rule in RULES if saved[rule] > margin[rule]]
        expected = max(above, key=lambda rule: saved[rule]) if above else None
        assert branchconv.recommend(data) == expected
    assert branchconv.recommend(bytes(100_000)) is None


# ---- errors ----

BAD_CALLS = [
    # (what, call, exception, words in the message)
    ("unknown rule", lambda: branchconv.encode(b"x", "x86"), ValueError, RULES),
    ("unknown rule in place", lambda: branchconv.decode_into(bytearray(9), "ARM64"), ValueError, RULES),
    ("unknown rule, stream", lambda: branchconv.Encoder("plain "), ValueError, RULES),
    ("unknown rule, estimate", lambda: branchconv.estimate(b"", ""), ValueError, RULES),
    ("rule as a number", lambda: branchconv.encode(b"x", 0), TypeError, RULES),
    ("rule as bytes", lambda: branchconv.Decoder(b"plain"), TypeError, RULES),
    ("rule None", lambda: branchconv.decode(b"x", None), TypeError, RULES),
    ("no rule", lambda: branchconv.encode(b"x"), TypeError, ()),
    ("data a str", lambda: branchconv.encode("text", "plain"), TypeError, ("str",)),
    ("data a list", lambda: branchconv.decode([1, 2], "plain"), TypeError, ("list",)),
    ("data None", lambda: branchconv.recommend(None), TypeError, ()),
    ("data an int", lambda: branchconv.Encoder("plain").update(5), TypeError, ("int",)),
    ("non-contiguous data", lambda: branchconv.encode(memoryview(bytes(64))[::2], "plain"),
     TypeError, ("contiguous",)),
    ("non-contiguous data, stream",
     lambda: branchconv.Decoder("arm").update(memoryview(bytes(64))[::3]), TypeError, ("contiguous",)),
    ("non-contiguous buffer",
     lambda: branchconv.encode_into(memoryview(bytearray(64))[::2], "plain"), TypeError, ("contiguous",)),
    ("bytes in place", lambda: branchconv.encode_into(b"abcdefgh", "plain"), TypeError, ("writable",)),
    ("read-only view in place",
     lambda: branchconv.decode_into(memoryview(bytearray(8)).toreadonly(), "ppc"), TypeError, ("writable",)),
    ("str in place", lambda: branchconv.encode_into("abcdefgh", "plain"), TypeError, ("writable",)),
    ("negative offset", lambda: branchconv.encode(b"x", "plain", -1), ValueError, ("offset",)),
    ("offset of 2**64", lambda: branchconv.decode_into(bytearray(8), "plain", 2**64), ValueError, ("offset",)),
    ("huge offset", lambda: branchconv.estimate(b"x", "plain", 10**100), ValueError, ("offset",)),
    ("float offset", lambda: branchconv.encode(b"x", "plain", 1.0), TypeError, ("float",)),
    ("str offset", lambda: branchconv.recommend(b"x", "1"), TypeError, ("str",)),
    ("unknown keyword", lambda: branchconv.encode(b"x", "plain", start=1), TypeError, ("start",)),
    ("extra argument", lambda: branchconv.encode(b"x", "plain", 0, 0), TypeError, ()),
    ("library_version with an argument", lambda: branchconv.library_version(1), TypeError, ()),
]


@pytest.mark.parametrize("what, call, exception, words", BAD_CALLS, ids=[c[0] for c in BAD_CALLS])
def test_bad_arguments_raise(what, call, exception, words):
    with pytest.raises(exception) as raised:
        call()
    for word in words:
        assert word in str(raised.value)


def test_a_failed_call_leaves_the_buffer_alone():
    data = sample(10, 10_000)
    buffer = bytearray(data)
    for bad in (dict(rule="x"), dict(rule="plain", offset=-5), dict(rule=1)):
        with pytest.raises((TypeError, ValueError)):
            branchconv.encode_into(buffer, **bad)
        assert buffer == data


@pytest.mark.parametrize("kind", [branchconv.Encoder, branchconv.Decoder])
def test_a_stream_after_flush_raises(kind):
    stream = kind("riscv")
    stream.update(b"\x17\x05\x00\x00\x13")
    stream.flush()
    for call in (lambda: stream.update(b"abc"), stream.flush, lambda: stream.update(b"")):
        with pytest.raises(ValueError, match="flushed"):
            call()


def test_a_buffer_in_use_cannot_be_resized_or_closed():
    # The conversion holds the buffer's export for as long as it runs; the
    # exporters refuse to move or unmap it meanwhile, as they do for any view.
    data = bytearray(sample(11, 1000))
    view = memoryview(data)
    branchconv.encode_into(view, "plain")
    with pytest.raises(BufferError):
        data.extend(b"x")
    view.release()
    data.extend(b"x")


# ---- threads ----


def test_threads_convert_their_own_buffers_at_once():
    buffers = [sample(seed, 2_000_000) for seed in range(6)]
    expected = [branchconv.encode(b, rule) for b, rule in zip(buffers, RULES)]
    results = [None] * len(buffers)
    start = threading.Barrier(len(buffers))

    def work(i):
        start.wait()
        rule = RULES[i]
        for _ in range(3):
            encoded = branchconv.encode(buffers[i], rule)
            stream = branchconv.Encoder(rule)
            streamed = b"".join(stream.update(buffers[i][j : j + 65536])
                                for j in range(0, len(buffers[i]), 65536)) + stream.flush()
            in_place = bytearray(buffers[i])
            branchconv.encode_into(in_place, rule)
            assert encoded == streamed == in_place
        results[i] = encoded

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(buffers))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert results == expected


def test_one_stream_shared_by_threads_takes_one_call_at_a_time():
    # Each call's bytes come out whole and in the order the calls ran, so
    # the pieces, however the threads interleave, are one stream's.
    piece = sample(12, 100_000)
    encoder = branchconv.Encoder("plain")
    order, outputs, lock = [], [], threading.Lock()

    def work():
        for _ in range(20):
            with lock:
                out = encoder.update(piece)
                outputs.append(out)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    outputs.append(encoder.flush())
    assert b"".join(outputs) == branchconv.encode(piece * 80, "plain")


def test_unsynchronised_calls_on_one_stream_run_one_at_a_time():
    # Every word is a BL with a zero field, which the ARM64 rule turns into
    # the word's stream position / 4: each call's first word tells where in
    # the stream it ran. Calls that overlapped would share a position and
    # leave another unused.
    words = 16384
    piece = (0x94000000).to_bytes(4, "little") * words
    encoder = branchconv.Encoder("arm64")
    outputs = []

    def work():
        for _ in range(40):
            outputs.append(encoder.update(piece))

    threads = [threading.Thread(target=work) for _ in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert encoder.flush() == b""
    starts = []
    for out in outputs:
        first = int.from_bytes(out[:4], "little") & 0x3FFFFFF
        assert out == branchconv.encode(piece, "arm64", offset=first * 4)
        starts.append(first)
    assert sorted(starts) == [k * words for k in range(8 * 40)]


# ---- reference counts and memory ----

SMALL = bytes(sample(13, 64))
LEAK_CALLS = {
    "encode": lambda: branchconv.encode(SMALL, "plain"),
    "decode with offset": lambda: branchconv.decode(SMALL, "riscv", offset=3),
    "encode_into": lambda: branchconv.encode_into(WRITABLE, "arm64"),
    "stream": lambda: (lambda s: (s.update(SMALL), s.flush()))(branchconv.Encoder("s390x")),
    "recommend": lambda: branchconv.recommend(SMALL),
    "estimate": lambda: branchconv.estimate(SMALL, "thumb"),
    "library_version": branchconv.library_version,
    "unknown rule": lambda: _raises(lambda: branchconv.encode(SMALL, "nope")),
    "rule of a wrong type": lambda: _raises(lambda: branchconv.encode(SMALL, 7)),
    "bad offset": lambda: _raises(lambda: branchconv.decode_into(WRITABLE, "plain", -1)),
    "non-contiguous": lambda: _raises(lambda: branchconv.encode(STRIDED, "plain")),
    "read-only in place": lambda: _raises(lambda: branchconv.encode_into(SMALL, "plain")),
    "after flush": lambda: _raises(FLUSHED.flush),
}
WRITABLE = bytearray(SMALL)
STRIDED = memoryview(SMALL)[::2]
FLUSHED = branchconv.Decoder("ppc64le")
FLUSHED.flush()


def _raises(call):
    try:
        call()
    except (TypeError, ValueError):
        return
    raise AssertionError("no exception")


@pytest.mark.parametrize("name", LEAK_CALLS)
def test_no_reference_or_memory_leaks_over_100000_calls(name):
    call = LEAK_CALLS[name]
    watched = [SMALL, WRITABLE, STRIDED, FLUSHED, "plain", "riscv", "arm64", "nope"]
    for _ in range(1000):
        call()
    gc.collect()
    counts = [sys.getrefcount(obj) for obj in watched]
    total = getattr(sys, "gettotalrefcount", None)
    total_before = total() if total else 0
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        for _ in range(100_000):
            call()
        gc.collect()
        grown = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    assert [sys.getrefcount(obj) for obj in watched] == counts
    # A leaked object of any kind a call makes would be 100,000 of them.
    assert grown < 100_000
    if total:
        assert total() - total_before < 1000
