/*
 * branchconv: converts the branch operands of machine code between relative
 * and absolute form, so that a compressor run afterwards finds more repeats
 * in it, and back: the rel32 operands of x86 CALL (E8) and JMP (E9), the
 * BL and ADRP instructions of ARM64, the calls of 32-bit ARM, PowerPC and
 * SPARC, or the calls, far jumps and PC-relative pairs of RISC-V.
 *
 * Encoded data has exactly the input's length and no header; decoding with
 * the same rule restores the input byte for byte, whatever it holds. The
 * bytes are those the program of the rule (named with each rule below)
 * writes for a file of that content.
 *
 * Limits: none on length. Buffers of any size_t length and streams of any
 * total convert; offsets are counted in 64 bits. Only a byte's stream offset
 * modulo 2^25 (x86 rules), 2^30 (ARM64) or 2^32 (the others) enters any
 * result.
 *
 * Threads: the library has no global mutable state and allocates nothing.
 * Calls on different buffers or streams may run at the same time from any
 * threads; calls on one stream must not overlap.
 *
 * Errors are negative return codes (branchconv_error); nothing aborts and
 * nothing is printed.
 */
#ifndef BRANCHCONV_BRANCHCONV_H
#define BRANCHCONV_BRANCHCONV_H

#include <stddef.h>
#include <stdint.h>

#define BRANCHCONV_VERSION_MAJOR 1
#define BRANCHCONV_VERSION_MINOR 7
#define BRANCHCONV_VERSION_PATCH 0
#define BRANCHCONV_VERSION_STRING "1.7.0"
/* One number that compares as versions do: major * 10000 + minor * 100 +
 * patch (10700 for 1.7.0). Every 1.x release keeps the ABI of 1.0: its
 * functions, types and the size of branchconv_stream. 1.1 added the rule
 * BRANCHCONV_ARM64; 1.2 the advice on which rule to use
 * (branchconv_recommend, branchconv_estimate_rule); 1.3 the rules
 * BRANCHCONV_ARM, BRANCHCONV_PPC, BRANCHCONV_PPC64LE and BRANCHCONV_SPARC;
 * 1.4 the rule BRANCHCONV_RISCV; 1.5 the rules BRANCHCONV_THUMB and
 * BRANCHCONV_S390X; 1.6 the rules' names (branchconv_rule_name); 1.7
 * changed only the advice's estimate. */
#define BRANCHCONV_VERSION_NUMBER \
  (BRANCHCONV_VERSION_MAJOR * 10000 + BRANCHCONV_VERSION_MINOR * 100 + BRANCHCONV_VERSION_PATCH)

/* Marks the functions the shared library exports; everything else is
 * hidden. On Windows the marks are chosen by defines:
 * - none: no marks. Right for the static library; a program linked against
 *   the DLL's import library still works, calling through its thunks.
 * - BRANCHCONV_DLL: __declspec(dllimport), so that calls into the DLL go
 *   through the import table directly. The CMake target
 *   branchconv::branchconv and `pkg-config --cflags` set it.
 * - BRANCHCONV_BUILDING_DLL: __declspec(dllexport), while the DLL is built.
 * - BRANCHCONV_STATIC: no marks, whatever else is defined; the CMake target
 *   branchconv::branchconv_static and `pkg-config --static` set it.
 * Elsewhere BRANCHCONV_DLL changes nothing: the mark is default visibility,
 * or nothing with BRANCHCONV_STATIC. A program that defines BRANCHCONV_API
 * itself before including this header keeps its own. */
#ifndef BRANCHCONV_API
#if defined(BRANCHCONV_STATIC)
#define BRANCHCONV_API
#elif defined(_WIN32) && defined(BRANCHCONV_BUILDING_DLL)
#define BRANCHCONV_API __declspec(dllexport)
#elif defined(_WIN32) && defined(BRANCHCONV_DLL)
#define BRANCHCONV_API __declspec(dllimport)
#elif defined(_WIN32)
#define BRANCHCONV_API
#elif defined(__GNUC__) || defined(__clang__)
#define BRANCHCONV_API __attribute__((visibility("default")))
#else
#define BRANCHCONV_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The conversion rule: the rule of one of the programs. Data encoded with
 * one rule must be decoded with the same rule.
 *
 * The word rules (ARM64 and those since 1.3) read the stream as 32-bit words
 * at stream offsets p = 0 mod 4, in the byte order given with the rule; a
 * word converts only when its four bytes are all in the stream, and the
 * bytes of a word not wholly in it stay. Below, "moves by d modulo 2^k"
 * means the field f becomes (f + d) mod 2^k when encoding and (f - d) mod
 * 2^k when decoding, every other bit of the word kept. */
typedef enum branchconv_rule {
  /* Every displacement in [-2^24, 2^24) converts (the program branchconv). */
  BRANCHCONV_PLAIN = 0,
  /* Displacements near zero stay (CALL: [-33937, 59331), JMP: [-88292,
   * 946467)); a range of the same size around that zone converts instead
   * (the program branchconv-zoned). */
  BRANCHCONV_ZONED = 1,
  /* ARM64 (since 1.1): the stream is read as 32-bit little-endian words at
   * stream offsets p = 0 mod 4; each BL moves its imm26 by p >> 2 modulo
   * 2^26, each ADRP whose page count lies in [-2^17, 2^17) moves it by
   * p >> 12, wrapped into that range modulo 2^18; every other word, and
   * the bytes of a word not wholly in the stream, stay (the program
   * branchconv-arm64, whose manual page states the rule exactly). */
  BRANCHCONV_ARM64 = 2,
  /* 32-bit ARM code in ARM state (since 1.3), little-endian words: BL with
   * the condition always, (w & 0xFF000000) == 0xEB000000, moves its low 24
   * bits by p >> 2 modulo 2^24; B with the condition always,
   * (w & 0xFF000000) == 0xEA000000, whose low 24 bits read as signed, v,
   * lie in [-2^21 - 1024, -1024) (backward beyond 1024 words), becomes
   * 0xEA000000 | ((i - 2^21 - 1024) & 0xFFFFFF), where i is v + 2^21 + 1024
   * moved by p >> 2 modulo 2^21, so that it stays in that band; every other
   * word stays (the program branchconv-arm). */
  BRANCHCONV_ARM = 3,
  /* PowerPC, big-endian words (since 1.3): bl, (w & 0xFC000003) ==
   * 0x48000001, moves its 24-bit field in bits 2-25 by p >> 2 modulo 2^24
   * (the program branchconv-ppc). */
  BRANCHCONV_PPC = 4,
  /* 64-bit PowerPC, little-endian words (since 1.3): bl as for
   * BRANCHCONV_PPC; and a word w with (w >> 16) == 0x3C4C (addis r2,r12,hi)
   * followed at p + 4 by a word w2 with (w2 >> 16) == 0x3842 (addi
   * r2,r2,lo), both wholly in the stream, is a pair: off = (w << 16) +
   * sext16(w2 & 0xFFFF) becomes a = off + p (encoding) or off - p
   * (decoding), modulo 2^32; w's low 16 bits become ((a + 0x8000) >> 16) &
   * 0xFFFF and w2's a & 0xFFFF, and the next word looked at is the one at
   * p + 8 (the program branchconv-ppc64le). */
  BRANCHCONV_PPC64LE = 5,
  /* SPARC, big-endian words (since 1.3): CALL, (w & 0xC0000000) ==
   * 0x40000000, whose 30-bit field read as signed, v, lies in [-2^22,
   * 2^22), becomes 0x40000000 | (wrap23(v +- (p >> 2)) & 0x3FFFFFFF), where
   * wrap23(x) is the value in [-2^22, 2^22) congruent to x modulo 2^23
   * (the program branchconv-sparc). */
  BRANCHCONV_SPARC = 6,
  /* RISC-V, 32- and 64-bit, with or without 16-bit instructions (since
   * 1.4; the program branchconv-riscv). Not a word rule: p is a stream
   * offset, +- is + when encoding and - when decoding, and w is the 32-bit
   * little-endian word at p. The positions looked at start at the first
   * even stream offset and go up, one instruction at a time; at each
   * position with at least 4 bytes of the stream from it:
   * 1. (w & 3) != 3: a 16-bit instruction; the next position is p + 2.
   * 2. (w & 0xFFF) == 0x0EF (JAL ra, a call): its 20-bit offset
   *    o = w[31] << 19 | w[19:12] << 11 | w[20] << 10 | w[30:21] becomes
   *    (o +- (p >> 1)) mod 2^20, put back in the same bits (bits 0-11
   *    stay).
   * 3. (w & 0xFFF) == 0x06F (JAL x0, a jump): o read as a signed 20-bit
   *    value. If -2^18 - 256 <= o < -256 (a backward jump of more than 512
   *    bytes), i = o + 2^18 + 256, in [0, 2^18), becomes
   *    (i +- (p >> 1)) mod 2^18, and o becomes i - 2^18 - 256, back in the
   *    same band, put back as in 2. Any other jump stays.
   * 4. (w & 0x7F) == 0x17 (AUIPC) with rd = w[11:7]: a pair when rd != 0,
   *    the stream holds 8 bytes from p, and the word w2 at p + 4 has
   *    w2[19:15] == rd and is a JALR ((w2 & 0x707F) == 0x0067), an ADDI
   *    ((w2 & 0x707F) == 0x0013), an integer load ((w2 & 0x7F) == 0x03,
   *    funct3 = w2[14:12] other than 7), a floating-point load (0x07,
   *    funct3 2 or 3), an integer store (0x23, funct3 0 to 3) or a
   *    floating-point store (0x27, funct3 2 or 3). Its 12-bit lo is
   *    w2[31:20] for JALR, ADDI and loads, w2[31:25] << 5 | w2[11:7] for
   *    stores. Encoding: off = (w & 0xFFFFF000) + sext12(lo), a = off + p,
   *    modulo 2^32; w becomes (w & 0xFFF) | (a & 0xFFFFF000) and lo
   *    becomes a & 0xFFF, in the same bits of w2. Decoding:
   *    a = (w & 0xFFFFF000) | lo, off = a - p modulo 2^32; w becomes
   *    (w & 0xFFF) | ((off + 0x800) & 0xFFFFF000) and lo off & 0xFFF. The
   *    next position is p + 8; an AUIPC that is no pair stays.
   * 5. Every other 32-bit instruction stays. After 2, 3, 4 (no pair) and
   *    5 the next position is p + 4.
   * A stream begun at an odd offset keeps its first byte as it is. */
  BRANCHCONV_RISCV = 7,
  /* Thumb-2, the 32-bit ARM code of Thumb state (since 1.5; the program
   * branchconv-thumb). Not a word rule: p is a stream offset, +- is + when
   * encoding and - when decoding. The positions looked at start at the
   * first even stream offset and go up. At each position with 4 bytes of
   * the stream from it, h1 is the little-endian halfword at p and h2 the
   * one at p + 2.
   * 1. (h1 & 0xF800) == 0xF000 and (h2 & 0xD000) is 0xD000 (BL) or 0xC000
   *    (BLX): with S = h1 bit 10, J1 = h2 bit 13, J2 = h2 bit 11,
   *    I1 = NOT(J1 XOR S) and I2 = NOT(J2 XOR S), the 24-bit offset
   *    o = S << 23 | I1 << 22 | I2 << 21 | (h1 & 0x3FF) << 11 |
   *    (h2 & 0x7FF) becomes (o +- d) mod 2^24, where d = p >> 1 for BL and
   *    (p >> 1) & ~1 for BLX (which counts from the word-aligned PC). It is
   *    put back with S = bit 23 of o, J1 = NOT(I1 XOR S) and
   *    J2 = NOT(I2 XOR S) from its bits 22 (I1) and 21 (I2):
   *    h1 = (h1 & 0xF800) | S << 10 | ((o >> 11) & 0x3FF),
   *    h2 = (h2 & 0xD000) | J1 << 13 | J2 << 11 | (o & 0x7FF). The next
   *    position is p + 4.
   * 2. (h1 & 0xF800) == 0xF000 and (h2 & 0xD000) == 0x9000 (B.W, encoding
   *    T4): o, gathered as in 1, read as a signed 24-bit value v. If
   *    -2^20 - 256 <= v < -256 (a backward branch beyond 256 halfwords: a
   *    tail call), i = (v + 2^20 + 256 +- (p >> 1)) mod 2^20 and o becomes
   *    (i - 2^20 - 256) mod 2^24, back in the same band, put back as in 1.
   *    Any other B.W stays. The next position is p + 4 either way.
   * 3. Otherwise the next position is p + 2.
   * A stream begun at an odd offset keeps its first byte as it is. */
  BRANCHCONV_THUMB = 8,
  /* s390x, the 64-bit mainframe code (since 1.5; the program
   * branchconv-s390x). Not a word rule: p is a stream offset, +- is + when
   * encoding and - when decoding. The positions looked at start at the
   * first even stream offset and go up. At each position with 6 bytes of
   * the stream from it, b0 is the byte at p and x the low 4 bits of the
   * byte at p + 1. The position matches when b0 = 0xC0 and x is 0, 4 or 5
   * (LARL, BRCL, BRASL); b0 = 0xC4 and x is 2, 4, 5, 6, 7, 8, 0xB, 0xC,
   * 0xD, 0xE or 0xF; or b0 = 0xC6 and x is 0, 2, 4, 5, 6, 7, 8, 0xA, 0xC,
   * 0xD, 0xE or 0xF (the relative-long loads, stores and compares). Then v
   * is the big-endian signed 32-bit value at p + 2; if it lies in
   * [-2^24, 2^24) it becomes wrap25(v +- (p >> 1)), the value in
   * [-2^24, 2^24) congruent to it modulo 2^25, stored back as a big-endian
   * signed 32-bit value, and the next position is p + 6. Otherwise (no
   * match, or v out of that range) the next position is p + 2. A stream
   * begun at an odd offset keeps its first byte as it is. */
  BRANCHCONV_S390X = 9,
  /* Not a rule: gives the type the range of int, so that whatever value a
   * caller passes reaches the library's check defined. */
  BRANCHCONV_RULE_INT_RANGE = -0x7FFFFFFF - 1
} branchconv_rule;

/* Which way to convert. */
typedef enum branchconv_direction {
  BRANCHCONV_ENCODE = 0, /* relative displacements to absolute targets */
  BRANCHCONV_DECODE = 1, /* back */
  /* Not a direction: gives the type the range of int, as for the rule. */
  BRANCHCONV_DIRECTION_INT_RANGE = -0x7FFFFFFF - 1
} branchconv_direction;

/* Return codes: 0 for success, a negative value for an error. */
typedef enum branchconv_error {
  BRANCHCONV_OK = 0,
  /* Kept for its number: releases before 1.0 refused buffers and streams
   * of 2^31 bytes or more with it. No function returns it any longer. */
  BRANCHCONV_ERROR_TOO_LONG = -1,
  /* A null pointer where bytes were to be read or written. */
  BRANCHCONV_ERROR_NULL_POINTER = -2,
  /* A value that names no rule of branchconv_rule (a library before 1.1
   * refuses BRANCHCONV_ARM64 with it, one before 1.3 the rules of 1.3, one
   * before 1.4 BRANCHCONV_RISCV, one before 1.5 BRANCHCONV_THUMB and
   * BRANCHCONV_S390X). */
  BRANCHCONV_ERROR_UNKNOWN_RULE = -3,
  /* A direction other than BRANCHCONV_ENCODE or BRANCHCONV_DECODE. */
  BRANCHCONV_ERROR_UNKNOWN_DIRECTION = -4,
  /* A stream used without branchconv_stream_init, or after it finished. */
  BRANCHCONV_ERROR_NOT_INITIALIZED = -5
} branchconv_error;

/* The library's own version, BRANCHCONV_VERSION_STRING of the build that
 * made it: tells a program which library it loaded. Never null. */
BRANCHCONV_API const char* branchconv_version(void);

/* The library's own BRANCHCONV_VERSION_NUMBER, to compare with the header's
 * or with a minimum: a program built against 1.x runs with any library
 * whose number is at least the header's and below 20000. */
BRANCHCONV_API unsigned branchconv_version_number(void);

/* A static, human-readable name for a return code ("ok", "null pointer",
 * "unknown rule", ...); "unknown error" for a value that is none of them.
 * Never null. */
BRANCHCONV_API const char* branchconv_error_string(int code);

/* The short name of a rule (since 1.6): "plain", "zoned", "arm64", "arm",
 * "ppc", "ppc64le", "sparc", "riscv", "thumb", "s390x", the suffix of the
 * name of the rule's program ("plain" for branchconv itself); null for a
 * value that names no rule of this library. The rules are numbered from 0
 * without a gap, so asking for 0, 1, 2, ... until null lists every rule of
 * the library that is loaded. The name is static and never changes for a
 * released rule. */
BRANCHCONV_API const char* branchconv_rule_name(branchconv_rule rule);

/* Converts buffer[0, length) in place, as one whole stream, of any length.
 * Returns BRANCHCONV_OK, or BRANCHCONV_ERROR_NULL_POINTER for a null buffer
 * with a non-zero length, BRANCHCONV_ERROR_UNKNOWN_RULE or
 * _UNKNOWN_DIRECTION; on an error the buffer is untouched. A null buffer of
 * length 0 is fine. */
BRANCHCONV_API int branchconv_convert(uint8_t* buffer, size_t length,
                                      branchconv_direction direction, branchconv_rule rule);

/* Room beyond the input's length that every streaming output needs: a call
 * may hand back up to this many bytes held from earlier calls (the x86
 * rules hold at most 5, BRANCHCONV_PPC64LE and BRANCHCONV_RISCV at most 7,
 * the other word rules and BRANCHCONV_THUMB at most 3, BRANCHCONV_S390X at
 * most 5). */
#define BRANCHCONV_STREAM_SLACK 8

/* Converts buffer[0, length) in place as the bytes of a stream from stream
 * offset `offset` on, for callers that filter their own block buffers
 * without a second one, and sets *final_length to how many leading bytes
 * are final: at least length - BRANCHCONV_STREAM_SLACK when length is at
 * least BRANCHCONV_STREAM_SLACK, possibly 0 for shorter parts. A stream's
 * first call gives offset 0, or any other offset to convert as a stream
 * that began there. With a word rule, *final_length ends where the last
 * word not wholly in the part begins, or with BRANCHCONV_PPC64LE at an addis
 * whose partner is not; a stream begun at an offset off the 4-byte grid
 * holds only part of the word before the grid's first one, and those bytes
 * stay and are final at once. With BRANCHCONV_RISCV, *final_length is the
 * position the walk has reached and could not yet decide: fewer than 4
 * bytes from it, or an AUIPC with rd != 0 and fewer than 8 (its partner
 * not wholly in the part); a stream begun at an odd offset has its first
 * byte final at once. With BRANCHCONV_THUMB and BRANCHCONV_S390X,
 * *final_length is the position the scan has reached with fewer than 4
 * (Thumb-2) or 6 (s390x) bytes of the part from it; a stream begun at an
 * odd offset has its first byte final at once.
 * The bytes from *final_length on may yet change:
 * present them again, as this call left them, at the front of the next
 * call, with offset + *final_length. When the stream ends they are final
 * as they stand. However a stream from offset 0 is cut, empty parts
 * included, the final bytes put together equal one branchconv_convert of
 * the whole.
 * Returns BRANCHCONV_OK, or BRANCHCONV_ERROR_NULL_POINTER for a null buffer
 * with a non-zero length or a null final_length,
 * BRANCHCONV_ERROR_UNKNOWN_RULE or _UNKNOWN_DIRECTION; on an error neither
 * the buffer nor *final_length is touched. */
BRANCHCONV_API int branchconv_convert_part(uint8_t* buffer, size_t length, uint64_t offset,
                                           branchconv_direction direction, branchconv_rule rule,
                                           size_t* final_length);

/* What branchconv_stream_update and branchconv_stream_finish return when
 * they fail: they then wrote nothing, and branchconv_stream_status tells
 * why. */
#define BRANCHCONV_STREAM_FAILED ((size_t)-1)

/* A stream converted chunk by chunk, with exactly the bytes of one
 * branchconv_convert over the concatenation of the chunks, however the
 * input is cut and however long it grows. Allocated by the caller (on the
 * stack, say) and set up by branchconv_stream_init; a plain struct whose
 * contents are private and whose size (64 bytes) stays the same in every
 * 1.x release, with room to spare. It holds no resources, so it may simply
 * be dropped, and it may be copied by value: the copy goes on from where
 * the original was, independently of it. A zeroed one (memset to 0, or
 * initialised with {0}) counts as not initialised. */
typedef struct branchconv_stream {
  uint64_t internal[8];
} branchconv_stream;

/* Starts a stream in `direction` with `rule`, discarding any earlier state.
 * Returns BRANCHCONV_OK, BRANCHCONV_ERROR_NULL_POINTER,
 * BRANCHCONV_ERROR_UNKNOWN_RULE or BRANCHCONV_ERROR_UNKNOWN_DIRECTION; after
 * an error the stream is not initialised. */
BRANCHCONV_API int branchconv_stream_init(branchconv_stream* stream, branchconv_direction direction,
                                          branchconv_rule rule);

/* Feeds in[0, in_length) and writes the bytes that became final to `out`,
 * which must have room for in_length + BRANCHCONV_STREAM_SLACK bytes and
 * must not overlap `in`. Returns how many bytes were written, which may be
 * fewer or (by up to BRANCHCONV_STREAM_SLACK) more than in_length; 0 is
 * normal for short chunks. `in` may be null when in_length is 0.
 * Returns BRANCHCONV_STREAM_FAILED when the stream is in error or not
 * initialised, or when a pointer is null; the stream then stays in error
 * (its status says which) and this and every later update and finish fail.
 * Output already returned stays valid as the start of the result. */
BRANCHCONV_API size_t branchconv_stream_update(branchconv_stream* stream, const uint8_t* in,
                                               size_t in_length, uint8_t* out);

/* Ends the stream: writes the bytes still held (at most
 * BRANCHCONV_STREAM_SLACK) to `out` and returns how many. The stream is then
 * no longer initialised; branchconv_stream_init starts it again. Returns
 * BRANCHCONV_STREAM_FAILED, writing nothing, as branchconv_stream_update
 * does. */
BRANCHCONV_API size_t branchconv_stream_finish(branchconv_stream* stream, uint8_t* out);

/* BRANCHCONV_OK while the stream is usable, else the error that stopped it:
 * BRANCHCONV_ERROR_NULL_POINTER (a null pointer passed to update or
 * finish), or BRANCHCONV_ERROR_NOT_INITIALIZED (never
 * initialised, as far as can be told, or finished; also for a null
 * stream). */
BRANCHCONV_API int branchconv_stream_status(const branchconv_stream* stream);

/* Advice (since 1.2): which rule, if any, is expected to make a block
 * compress smallest after a general-purpose compressor. The estimate is
 * the library's own, made without compressing anything: a converted operand
 * helps where its new value repeats an earlier one and its old value did
 * not (calls to one function from many places), and costs where its old
 * value repeated and its new one does not (unlinked objects, whose
 * displacements are all zero; tables that merely hold E8 bytes). Since
 * 1.6 it also counts, for the x86 rules and BRANCHCONV_ARM64, the
 * converted operands in step with the two before them (records of one
 * size: relocation, symbol, unwind and debug tables), whose conversion
 * breaks the compressor's matches from record to record, and it weighs
 * every conversion that makes no repeat as a cost; so debug info and
 * tables beside code count against a rule, and the plain x86 rule, which
 * converts more operands near zero, against the zoned one where those
 * make no repeats. Since 1.7 an x86 operand's value repeats only where
 * its opcode and the three bytes before it do too, the run of bytes a
 * compressor's match takes: a small displacement alone repeats in code by
 * chance, one function's calls repeat with the code that sets up their
 * arguments. It was fitted to xz -6 and zstd -19 on blocks of 1 MiB,
 * and to whole unstripped libraries; on much shorter blocks it has less
 * to go on. Both calls only read the block, take time linear
 * in its length and use about 75 KiB of stack. */

/* What branchconv_recommend returns when no rule is expected to help: not
 * a rule, and no other function takes it as one. */
#define BRANCHCONV_NO_RULE 255

/* Returns the rule expected to make data[0, length), converted as a stream's bytes from
 * stream offset `offset` on, compress smallest; BRANCHCONV_NO_RULE when
 * leaving it as it is is expected to do best, as for an empty block; or
 * BRANCHCONV_ERROR_NULL_POINTER for a null `data` with a non-zero length.
 * The rule returned is the one with the largest saved_bytes that
 * branchconv_estimate_rule gives among those whose saved_bytes is above
 * their margin: a quarter byte for each operand or word converted, at
 * most length / 4096 (since 1.6; length / 4096 before). A rule that
 * changes little is not worth the chance that it moves the compressor's
 * choices the wrong way, and what it changes bounds how far it can. */
BRANCHCONV_API int branchconv_recommend(const uint8_t* data, size_t length, uint64_t offset);

/* What one rule would do to a block, as branchconv_estimate_rule counts
 * it. A plain struct of a size (64 bytes) that stays the same in every 1.x
 * release; later releases may give the reserved fields meanings. */
typedef struct branchconv_estimate {
  /* Operands (x86), words or TOC pairs (the word rules), instructions and
   * pairs (BRANCHCONV_RISCV), or instructions (BRANCHCONV_THUMB's BL, BLX
   * and B.W in its band; BRANCHCONV_S390X's relative-long ones) the rule
   * would convert: for the rules that walk or scan, those their walk or
   * scan stands on. */
  uint64_t converted;
  /* Of those, the ones whose new value equals that of an earlier one in
   * the block while the old value repeated none: each is expected to save
   * bytes. For the x86 rules (since 1.7) a value is the operand with its
   * opcode and the three bytes before that, in this and the next two
   * counts. */
  uint64_t new_repeats;
  /* Of those, the ones whose old value equals that of an earlier one in
   * the block while the new value repeats none: each is expected to cost
   * bytes. */
  uint64_t lost_repeats;
  /* Of those, the ones whose old and new values both repeat. */
  uint64_t kept_repeats;
  /* The bytes the rule is expected to save after compression; negative
   * when it is expected to cost. */
  int64_t saved_bytes;
  /* Since 1.6: of those, the ones in step with the two before them in
   * their 4 KiB of the block, whether their values repeat or not: at the same
   * distance from the one before as that one from its own, or with an old
   * value the same step on. They are the fields of records of one size
   * (relocation, symbol, unwind and debug tables), and converting them
   * breaks the compressor's matches from record to record. Apart from the
   * classes above; counted for the x86 rules and BRANCHCONV_ARM64, zero for
   * the others. Zero before 1.6, where it was reserved. */
  uint64_t strided;
  /* Zero in this release. */
  uint64_t reserved[2];
} branchconv_estimate;

/* Fills *estimate with what `rule` would do to data[0, length), converted
 * (encoded) as a stream's bytes from stream offset `offset` on. Values are
 * told apart approximately, through a set of hashed values of at most 2^19 bits
 * (cleared every MiB), so the counts are estimates too. Returns
 * BRANCHCONV_OK; BRANCHCONV_ERROR_NULL_POINTER for a null `data` with a
 * non-zero length or a null `estimate`; or BRANCHCONV_ERROR_UNKNOWN_RULE.
 * On an error *estimate is untouched. */
BRANCHCONV_API int branchconv_estimate_rule(const uint8_t* data, size_t length, uint64_t offset,
                                            branchconv_rule rule, branchconv_estimate* estimate);

#ifdef __cplusplus
}
#endif

#endif /* BRANCHCONV_BRANCHCONV_H */
