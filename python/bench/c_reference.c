/* The C interface's times for the Python benchmark's comparison: the same
 * buffer converted one-shot in place, copied and converted (what encode()
 * does), and streamed in 64 KiB pieces; with a sixth argument, one and
 * four threads converting the stream file's bytes in place, each its own
 * copy, which bounds what threads can gain on this machine. Prints
 * "name median_ns" lines, each the median over the repetitions of one
 * batch's time per call. */
#define _POSIX_C_SOURCE 199309L
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "branchconv/branchconv.h"

static uint64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint64_t)t.tv_sec * 1000000000u + (uint64_t)t.tv_nsec;
}

static int compare(const void* a, const void* b) {
  const uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
  return x < y ? -1 : x > y;
}

static uint64_t median(uint64_t* times, int count) {
  qsort(times, (size_t)count, sizeof *times, compare);
  return times[count / 2];
}

struct job {
  uint8_t* data;
  size_t size;
  branchconv_rule rule;
  int code;
};

static void* convert_job(void* argument) {
  struct job* job = argument;
  job->code = branchconv_convert(job->data, job->size, BRANCHCONV_ENCODE, job->rule);
  return NULL;
}

/* The median time of `count` threads converting their own buffers at once. */
static uint64_t threads_ns(struct job* jobs, int count, int reps, uint64_t* times) {
  for (int r = 0; r < reps; ++r) {
    pthread_t threads[4];
    const uint64_t start = now_ns();
    for (int t = 0; t < count; ++t) {
      if (pthread_create(&threads[t], NULL, convert_job, &jobs[t]) != 0) exit(1);
    }
    for (int t = 0; t < count; ++t) pthread_join(threads[t], NULL);
    times[r] = now_ns() - start;
    for (int t = 0; t < count; ++t) {
      if (jobs[t].code != BRANCHCONV_OK) exit(1);
    }
  }
  return median(times, reps);
}

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    fprintf(stderr,
            "usage: c_reference ONESHOT_FILE STREAM_FILE RULE_NUMBER REPS BATCH [threads]\n");
    return 2;
  }
  const branchconv_rule rule = (branchconv_rule)atoi(argv[3]);
  const int reps = atoi(argv[4]), batch = atoi(argv[5]);
  size_t sizes[2];
  uint8_t* data[2];
  for (int f = 0; f < 2; ++f) {
    FILE* file = fopen(argv[1 + f], "rb");
    if (file == NULL || fseek(file, 0, SEEK_END) != 0) return 1;
    sizes[f] = (size_t)ftell(file);
    rewind(file);
    data[f] = malloc(sizes[f] + BRANCHCONV_STREAM_SLACK);
    if (data[f] == NULL || fread(data[f], 1, sizes[f], file) != sizes[f]) return 1;
    fclose(file);
  }
  const size_t size = sizes[0];
  uint8_t* copy = malloc(size);
  /* The stream's output block, allocated as a program that filters blocks
   * would. Where it lies against the input matters: an output that starts
   * at the same offset within a 4 KiB page as each input piece runs the
   * x86 rules at a third of the speed. */
  uint8_t* out = malloc(65536 + BRANCHCONV_STREAM_SLACK);
  uint64_t* times = malloc(sizeof(uint64_t) * (size_t)reps);
  if (copy == NULL || out == NULL || times == NULL) return 1;

  if (argc == 7) {
    struct job jobs[4];
    for (int t = 0; t < 4; ++t) {
      jobs[t].data = malloc(sizes[1]);
      if (jobs[t].data == NULL) return 1;
      memcpy(jobs[t].data, data[1], sizes[1]);
      jobs[t].size = sizes[1];
      jobs[t].rule = rule;
    }
    printf("threads_1 %llu\n", (unsigned long long)threads_ns(jobs, 1, reps, times));
    printf("threads_4 %llu\n", (unsigned long long)threads_ns(jobs, 4, reps, times));
    return 0;
  }

  for (int r = 0; r < reps; ++r) {
    const uint64_t start = now_ns();
    for (int i = 0; i < batch; ++i) {
      if (branchconv_convert(data[0], size, BRANCHCONV_ENCODE, rule) != BRANCHCONV_OK) return 1;
    }
    times[r] = (now_ns() - start) / (uint64_t)batch;
  }
  printf("oneshot_in_place %llu\n", (unsigned long long)median(times, reps));

  for (int r = 0; r < reps; ++r) {
    const uint64_t start = now_ns();
    for (int i = 0; i < batch; ++i) {
      memcpy(copy, data[0], size);
      if (branchconv_convert(copy, size, BRANCHCONV_ENCODE, rule) != BRANCHCONV_OK) return 1;
    }
    times[r] = (now_ns() - start) / (uint64_t)batch;
  }
  printf("oneshot_copied %llu\n", (unsigned long long)median(times, reps));

  /* The whole stream file in 64 KiB pieces, per stream. */
  const size_t piece = 65536;
  for (int r = 0; r < reps; ++r) {
    const uint64_t start = now_ns();
    branchconv_stream stream;
    if (branchconv_stream_init(&stream, BRANCHCONV_ENCODE, rule) != BRANCHCONV_OK) return 1;
    for (size_t at = 0; at < sizes[1]; at += piece) {
      const size_t n = sizes[1] - at < piece ? sizes[1] - at : piece;
      if (branchconv_stream_update(&stream, data[1] + at, n, out) == BRANCHCONV_STREAM_FAILED) {
        return 1;
      }
    }
    if (branchconv_stream_finish(&stream, out) == BRANCHCONV_STREAM_FAILED) return 1;
    times[r] = now_ns() - start;
  }
  printf("stream_64k %llu\n", (unsigned long long)median(times, reps));
  return 0;
}
