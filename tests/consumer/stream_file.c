/* A program outside the project that uses the installed library as an
 * archiver would: stream a file through it in odd-sized chunks, and check
 * that the one-shot call gives the same bytes.
 *
 * stream_file RULE c|d INPUT OUTPUT, RULE a branchconv_rule by its number;
 * exit status 0 on success. */
#include <branchconv/branchconv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what) {
  fprintf(stderr, "stream_file: %s\n", what);
  return 1;
}

int main(int argc, char** argv) {
  enum { kChunk = 4093 };
  static uint8_t in[kChunk], out[kChunk + BRANCHCONV_STREAM_SLACK];
  branchconv_stream stream;
  branchconv_rule rule;
  branchconv_direction direction;
  FILE *source, *target, *check;
  uint8_t* whole;
  long length, done = 0;
  size_t got, put;

  if (argc != 5) return fail("usage: stream_file RULE c|d INPUT OUTPUT");
  if (strcmp(branchconv_version(), BRANCHCONV_VERSION_STRING) != 0 ||
      branchconv_version_number() != BRANCHCONV_VERSION_NUMBER) {
    return fail("version");
  }
  rule = (branchconv_rule)atoi(argv[1]);
  direction = argv[2][0] == 'c' ? BRANCHCONV_ENCODE : BRANCHCONV_DECODE;
  source = fopen(argv[3], "rb");
  target = fopen(argv[4], "wb");
  if (source == NULL || target == NULL) return fail("cannot open the files");
  if (branchconv_stream_init(&stream, direction, rule) != BRANCHCONV_OK) return fail("init");
  while ((got = fread(in, 1, kChunk, source)) > 0) {
    put = branchconv_stream_update(&stream, in, got, out);
    if (put == BRANCHCONV_STREAM_FAILED) {
      return fail(branchconv_error_string(branchconv_stream_status(&stream)));
    }
    if (fwrite(out, 1, put, target) != put) return fail("write");
  }
  put = branchconv_stream_finish(&stream, out);
  if (put == BRANCHCONV_STREAM_FAILED || fwrite(out, 1, put, target) != put) return fail("finish");
  if (fclose(target) != 0) return fail("close");

  /* The one-shot call on the whole input must give what the stream gave. */
  if (fseek(source, 0, SEEK_END) != 0 || (length = ftell(source)) < 0) return fail("measure");
  rewind(source);
  whole = malloc((size_t)length + 1);
  check = fopen(argv[4], "rb");
  if (whole == NULL || check == NULL) return fail("check");
  if (fread(whole, 1, (size_t)length, source) != (size_t)length) return fail("read");
  if (branchconv_convert(whole, (size_t)length, direction, rule) != BRANCHCONV_OK) {
    return fail("convert");
  }
  while ((got = fread(in, 1, kChunk, check)) > 0) {
    if (done + (long)got > length || memcmp(in, whole + done, got) != 0) {
      return fail("one-shot and stream differ");
    }
    done += (long)got;
  }
  if (done != length) return fail("stream output has the wrong length");
  free(whole);
  fclose(check);
  fclose(source);
  return 0;
}
