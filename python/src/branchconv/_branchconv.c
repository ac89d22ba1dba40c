/* The Python module over the library's C interface: arguments checked and
 * turned into the C call's, the library's return codes turned into Python
 * exceptions, and the interpreter lock released while a buffer converts. */
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <stddef.h>
#include <string.h>

#include "branchconv/branchconv.h"

/* Below this many bytes a call converts with the lock held: releasing and
 * taking it back would cost more than the other threads gain. */
#define RELEASE_LOCK_FROM 4096

/* ---- rules and offsets as arguments ---- */

static PyObject* rule_names(void);

/* "plain, zoned, ..." for the messages that name the rules. */
static PyObject* rule_list(void) {
  /* New reference, released below once the join is done. The text lists whatever names the library
     returns at the time of the call, so it needs no edit when a rule is added. */
  PyObject* names = rule_names();
  if (names == NULL) return NULL;
  PyObject* separator = PyUnicode_FromString(", ");
  /* A failed separator leaves joined null with the exception already set, so success and failure
     share the same two releases below. */
  PyObject* joined = separator != NULL ? PyUnicode_Join(separator, names) : NULL;
  Py_XDECREF(separator);
  Py_DECREF(names);
  return joined;
}

/* O& converter: a rule's name to its number. */
static int rule_converter(PyObject* object, void* out) {
  /* Anything but a str skips the search and goes to the TypeError below. A str that matches no
     name gets a ValueError instead, so callers can tell a wrong type from a wrong name. */
  if (PyUnicode_Check(object)) {
    /* Rules are numbered from 0 without gaps, and the library returns null for the first number
       past the last one. That null is the loop's only end apart from a match. */
    for (int rule = 0;; ++rule) {
      const char* name = branchconv_rule_name((branchconv_rule)rule);
      if (name == NULL) break;
      /* The comparison is exact, so case and surrounding spaces count. The loop index itself is
         the rule's number, written through out as an int, which is why callers must pass the
         address of an int and not of a branchconv_rule. */
      if (PyUnicode_CompareWithASCIIString(object, name) == 0) {
        *(int*)out = rule;
        return 1;
      }
    }
  }
  /* Reached when nothing matched. If even the list cannot be built, its own exception stands and 0
     still reports the failure to the argument parser. */
  PyObject* rules = rule_list();
  if (rules == NULL) return 0;
  if (PyUnicode_Check(object)) {
    PyErr_Format(PyExc_ValueError, "unknown rule %R; the rules are %U", object, rules);
  } else {
    PyErr_Format(PyExc_TypeError, "rule must be a str, one of %U, not %.200s", rules,
                 Py_TYPE(object)->tp_name);
  }
  Py_DECREF(rules);
  return 0;
}

/* O& converter: a stream offset, any integer in [0, 2**64). */
static int offset_converter(PyObject* object, void* out) {
  /* Accepts ints and objects with __index__. A float or a str fails here with Python's own
     TypeError, which is left as it is. */
  PyObject* index = PyNumber_Index(object);
  if (index == NULL) return 0;
  unsigned long long value = PyLong_AsUnsignedLongLong(index);
  /* The largest valid offset, 2**64 - 1, has the same bits as the error return (unsigned long
     long)-1, so the value alone decides nothing; only a pending exception makes it a failure. */
  if (value == (unsigned long long)-1 && PyErr_Occurred()) {
    /* Both -1 and 2**64 raise OverflowError in the conversion, and it is turned into a ValueError
       that names the range. Other exceptions pass through unchanged. */
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Format(PyExc_ValueError, "offset must be in [0, 2**64), not %R", index);
    }
    Py_DECREF(index);
    return 0;
  }
  Py_DECREF(index);
  *(uint64_t*)out = (uint64_t)value;
  return 1;
}

/* Gets a C-contiguous buffer of `object`, writable if asked; any failure
 * is a TypeError that says what was wanted and, from the exporter, why it
 * was not had. */
static int get_buffer(PyObject* object, Py_buffer* view, int writable) {
  /* Neither request asks for shape or strides, so an exporter must either present its memory as
     one contiguous run of bytes or refuse. On success the caller owns the view and must release it
     exactly once. */
  if (PyObject_GetBuffer(object, view, writable ? PyBUF_WRITABLE : PyBUF_SIMPLE) == 0) return 1;
  const char* wanted =
      writable ? "a writable C-contiguous bytes-like object" : "a C-contiguous bytes-like object";
  /* A BufferError carries the exporter's reason, for example that a bytes object is not writable,
     so its text is kept in parentheses in the new message. Exceptions other than BufferError and
     TypeError, such as MemoryError, leave this function untouched. */
  if (PyErr_ExceptionMatches(PyExc_BufferError)) {
    PyObject *type, *value, *traceback;
    /* Fetching takes ownership of the three references and clears the pending exception, so that
       formatting value with %S, which may run Python code, does not start with an error set. */
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_Format(PyExc_TypeError, "%s is required, not %.200s (%S)", wanted,
                 Py_TYPE(object)->tp_name, value != NULL ? value : Py_None);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
  } else if (PyErr_ExceptionMatches(PyExc_TypeError)) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "%s is required, not %.200s", wanted, Py_TYPE(object)->tp_name);
  }
  return 0;
}

/* O& converters with clean-up, as "y*" and "w*" are, for a buffer to read
 * and one to convert in place. */
static int readable_converter(PyObject* object, void* out) {
  /* The parser calls again with a null object when a later argument fails after this one
     succeeded. This is why the callers below return at once on a parse failure without releasing
     the view. */
  if (object == NULL) {
    PyBuffer_Release((Py_buffer*)out);
    return 1;
  }
  /* Py_CLEANUP_SUPPORTED is a success value that also asks for the clean-up call; returning a
     plain 1 would leak the view when, say, the rule after it is unknown. */
  return get_buffer(object, (Py_buffer*)out, 0) ? Py_CLEANUP_SUPPORTED : 0;
}

/* Differs from readable_converter only in asking for a writable view, so read-only objects are
   refused while arguments are parsed, before any byte is changed. */
static int writable_converter(PyObject* object, void* out) {
  if (object == NULL) {
    PyBuffer_Release((Py_buffer*)out);
    return 1;
  }
  return get_buffer(object, (Py_buffer*)out, 1) ? Py_CLEANUP_SUPPORTED : 0;
}

/* The exception for a return code the checks above should have made
 * impossible. */
static PyObject* library_error(int code) {
  /* Returns null so that callers can raise and return in one statement. The code must be a failure
     code, since an exception is set whatever it is. */
  PyErr_Format(code == BRANCHCONV_ERROR_UNKNOWN_RULE ? PyExc_ValueError : PyExc_RuntimeError,
               "branchconv: %s", branchconv_error_string(code));
  return NULL;
}

/* ---- whole buffers ---- */

/* A whole stream that began at `offset`: from 0 the one-shot call, from
 * elsewhere one part call whose held bytes are final as the stream ends. */
static int convert_whole(uint8_t* buffer, size_t length, uint64_t offset,
                         branchconv_direction direction, int rule) {
  if (offset == 0) return branchconv_convert(buffer, length, direction, (branchconv_rule)rule);
  /* The call has to be given somewhere to store this length, but it is not used: the whole buffer
     ends the stream, so its last bytes stand as they are. */
  size_t final_length;
  return branchconv_convert_part(buffer, length, offset, direction, (branchconv_rule)rule,
                                 &final_length);
}

/* convert_whole of out[0, length), first copied from `from` unless that is
 * null, without the interpreter lock for all but short buffers. */
static int convert_whole_unlocked(uint8_t* out, const void* from, size_t length, uint64_t offset,
                                  branchconv_direction direction, int rule) {
  if (length < RELEASE_LOCK_FROM) {
    /* An empty buffer may come with a null pointer, which memcpy must not be given even for zero
       bytes. The branch below needs no such test, as its length is at least 4096. */
    if (from != NULL && length != 0) memcpy(out, from, length);
    return convert_whole(out, length, offset, direction, rule);
  }
  int code;
  /* No Python object may be touched until the lock is back. The callers hold their buffer view
     across this region, which keeps the memory in place while other threads run; the copy is
     inside too, since it also takes time on large input. */
  Py_BEGIN_ALLOW_THREADS;
  if (from != NULL) memcpy(out, from, length);
  code = convert_whole(out, length, offset, direction, rule);
  Py_END_ALLOW_THREADS;
  return code;
}

/* Order must match the order of the converters passed to the parser. estimate_values uses this
   list as well, so renaming a keyword here changes its signature too. */
static char* convert_keywords[] = {"data", "rule", "offset", NULL};
static char* convert_into_keywords[] = {"buffer", "rule", "offset", NULL};

/* Shared body of encode and decode: allocates a bytes object of the input's length and converts
   inside it, leaving the caller's data unmodified. */
static PyObject* convert_copy(PyObject* args, PyObject* kwargs, branchconv_direction direction,
                              const char* format) {
  Py_buffer view;
  int rule;
  /* The parser leaves this alone when the optional argument is absent, so the default of 0, a
     stream seen from its start, has to be set here. */
  uint64_t offset = 0;
  /* Each O& in the format consumes two arguments, a converter and the address it writes to. The
     addresses must have the types the converters expect: Py_buffer, int and uint64_t. */
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, convert_keywords, readable_converter,
                                   &view, rule_converter, &rule, offset_converter, &offset)) {
    return NULL;
  }
  /* A null source gives uninitialised bytes. Filling them is permitted only because the new object
     has not yet been handed to any other code; the conversion keeps the length, so no resize
     follows. */
  PyObject* result = PyBytes_FromStringAndSize(NULL, view.len);
  if (result == NULL) {
    PyBuffer_Release(&view);
    return NULL;
  }
  const int code = convert_whole_unlocked((uint8_t*)PyBytes_AS_STRING(result), view.buf,
                                          (size_t)view.len, offset, direction, rule);
  /* Released before the code is examined, so the success and error paths both leave with the view
     already given back. */
  PyBuffer_Release(&view);
  if (code != BRANCHCONV_OK) {
    Py_DECREF(result);
    return library_error(code);
  }
  return result;
}

/* Shared body of encode_into and decode_into. The null source passed below means no copy, so the
   conversion works directly on the caller's memory. */
static PyObject* convert_in_place(PyObject* args, PyObject* kwargs, branchconv_direction direction,
                                  const char* format) {
  Py_buffer view;
  int rule;
  uint64_t offset = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, convert_into_keywords, writable_converter,
                                   &view, rule_converter, &rule, offset_converter, &offset)) {
    return NULL;
  }
  const int code =
      convert_whole_unlocked((uint8_t*)view.buf, NULL, (size_t)view.len, offset, direction, rule);
  PyBuffer_Release(&view);
  if (code != BRANCHCONV_OK) return library_error(code);
  Py_RETURN_NONE;
}

/* The text after the colon in the format is the function name the parser puts in its error
   messages. The part after the bar is optional. */
static PyObject* encode(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)self;
  return convert_copy(args, kwargs, BRANCHCONV_ENCODE, "O&O&|O&:encode");
}

static PyObject* decode(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)self;
  return convert_copy(args, kwargs, BRANCHCONV_DECODE, "O&O&|O&:decode");
}

static PyObject* encode_into(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)self;
  return convert_in_place(args, kwargs, BRANCHCONV_ENCODE, "O&O&|O&:encode_into");
}

static PyObject* decode_into(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)self;
  return convert_in_place(args, kwargs, BRANCHCONV_DECODE, "O&O&|O&:decode_into");
}

/* ---- the advice ---- */

static PyObject* recommend(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)self;
  /* There is no rule here, so this function has its own keyword list in place of convert_keywords. */
  static char* keywords[] = {"data", "offset", NULL};
  Py_buffer view;
  uint64_t offset = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&|O&:recommend", keywords, readable_converter,
                                   &view, offset_converter, &offset)) {
    return NULL;
  }
  int result;
  /* Unlike the conversions, this releases the interpreter lock whatever the length; the view stays
     held until the lock is back. */
  Py_BEGIN_ALLOW_THREADS;
  result = branchconv_recommend((const uint8_t*)view.buf, (size_t)view.len, offset);
  Py_END_ALLOW_THREADS;
  PyBuffer_Release(&view);
  /* One int carries three outcomes: no rule, a negative error code, or a rule's number. The
     no-rule value is tested first so that it gives None whatever its sign. */
  if (result == BRANCHCONV_NO_RULE) Py_RETURN_NONE;
  if (result < 0) return library_error(result);
  const char* name = branchconv_rule_name((branchconv_rule)result);
  if (name == NULL) return library_error(BRANCHCONV_ERROR_UNKNOWN_RULE);
  return PyUnicode_FromString(name);
}

/* The estimate's fields in the order of the named tuple the package makes
 * of them; a field given a meaning in a later release is one more line. */
static const struct {
  /* The key under which ESTIMATE_FIELDS lists the value; estimate_values itself returns only the
     numbers. */
  const char* name;
  /* Byte position in branchconv_estimate. Exactly 8 bytes are read from it, so only 64-bit members
     may be listed in this table. */
  size_t offset;
  /* Non-zero reads the member as int64_t, needed where the value can be negative: read as
     unsigned, a saving of -1 would come out as 2**64 - 1. */
  int is_signed;
} estimate_fields[] = {
    {"converted", offsetof(branchconv_estimate, converted), 0},
    {"new_repeats", offsetof(branchconv_estimate, new_repeats), 0},
    {"lost_repeats", offsetof(branchconv_estimate, lost_repeats), 0},
    {"kept_repeats", offsetof(branchconv_estimate, kept_repeats), 0},
    {"saved_bytes", offsetof(branchconv_estimate, saved_bytes), 1},
    {"strided", offsetof(branchconv_estimate, strided), 0},
};
/* Sizes both the values and the names tuple, so a new table line reaches both without another
   edit. */
#define ESTIMATE_FIELD_COUNT (sizeof estimate_fields / sizeof estimate_fields[0])

/* Returns a plain tuple whose position i holds the member described by estimate_fields[i],
   matching position i of estimate_field_names(). */
static PyObject* estimate_values(PyObject* self, PyObject* args, PyObject* kwargs) {
  (void)self;
  Py_buffer view;
  int rule;
  uint64_t offset = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&O&|O&:estimate", convert_keywords,
                                   readable_converter, &view, rule_converter, &rule,
                                   offset_converter, &offset)) {
    return NULL;
  }
  branchconv_estimate estimate;
  int code;
  Py_BEGIN_ALLOW_THREADS;
  code = branchconv_estimate_rule((const uint8_t*)view.buf, (size_t)view.len, offset,
                                  (branchconv_rule)rule, &estimate);
  Py_END_ALLOW_THREADS;
  PyBuffer_Release(&view);
  if (code != BRANCHCONV_OK) return library_error(code);
  PyObject* values = PyTuple_New((Py_ssize_t)ESTIMATE_FIELD_COUNT);
  if (values == NULL) return NULL;
  for (size_t i = 0; i < ESTIMATE_FIELD_COUNT; ++i) {
    /* Adds the table's byte offset to the struct's address, which lets one loop read every listed
       member; memcpy then moves the bytes into a variable of the right signedness. */
    const char* field = (const char*)&estimate + estimate_fields[i].offset;
    PyObject* value;
    if (estimate_fields[i].is_signed) {
      int64_t v;
      memcpy(&v, field, sizeof v);
      value = PyLong_FromLongLong((long long)v);
    } else {
      uint64_t v;
      memcpy(&v, field, sizeof v);
      value = PyLong_FromUnsignedLongLong((unsigned long long)v);
    }
    /* Releasing the tuple also releases the values already stored in it; slots not yet filled are
       null and are skipped. */
    if (value == NULL) {
      Py_DECREF(values);
      return NULL;
    }
    /* Takes over the reference to value, so there is no release of it here. */
    PyTuple_SET_ITEM(values, (Py_ssize_t)i, value);
  }
  return values;
}

/* The version of the library actually running, asked for at call time. HEADER_VERSION, set at
   module start, is the one this module was compiled against, and the two can be compared. */
static PyObject* library_version(PyObject* self, PyObject* unused) {
  (void)self;
  (void)unused;
  return PyUnicode_FromString(branchconv_version());
}

/* ---- streams ---- */

typedef struct {
  PyObject_HEAD branchconv_stream stream;
  /* Calls on one stream must not overlap, and they run without the
   * interpreter lock: this one keeps them apart. */
  PyThread_type_lock lock;
  /* Kept only to answer the rule attribute; it does not change after construction, so it is read
     without taking the lock. */
  int rule;
  /* Set by the first flush and never cleared. Read and written only with the lock held once the
     object exists. */
  int flushed;
} StreamObject;

/* Common constructor of both types. The direction is fixed here and is kept nowhere else in the
   object than in the library's stream state. */
static PyObject* stream_new(PyTypeObject* type, PyObject* args, PyObject* kwargs,
                            branchconv_direction direction, const char* format) {
  static char* keywords[] = {"rule", NULL};
  int rule;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format, keywords, rule_converter, &rule)) {
    return NULL;
  }
  /* tp_alloc fills the object with zeros, so lock is null until the next line. stream_dealloc
     relies on this when the lock cannot be allocated and the half-made object is dropped. */
  StreamObject* self = (StreamObject*)type->tp_alloc(type, 0);
  if (self == NULL) return NULL;
  self->lock = PyThread_allocate_lock();
  if (self->lock == NULL) {
    Py_DECREF(self);
    return PyErr_NoMemory();
  }
  self->rule = rule;
  self->flushed = 0;
  const int code = branchconv_stream_init(&self->stream, direction, (branchconv_rule)rule);
  if (code != BRANCHCONV_OK) {
    Py_DECREF(self);
    return library_error(code);
  }
  return (PyObject*)self;
}

static PyObject* encoder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return stream_new(type, args, kwargs, BRANCHCONV_ENCODE, "O&:Encoder");
}

static PyObject* decoder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return stream_new(type, args, kwargs, BRANCHCONV_DECODE, "O&:Decoder");
}

/* Also runs for objects whose construction failed, hence the null test. No call can still hold the
   lock here, as a running method keeps a reference to its object. */
static void stream_dealloc(StreamObject* self) {
  if (self->lock != NULL) PyThread_free_lock(self->lock);
  Py_TYPE(self)->tp_free((PyObject*)self);
}

/* Takes the stream's lock, waiting for it without the interpreter lock. */
static void stream_lock(StreamObject* self) {
  /* The free case is tried first and costs no hand-over of the interpreter lock. Waiting while
     holding that lock would deadlock: the thread inside stream_update needs it back before it can
     release the stream's lock. */
  if (!PyThread_acquire_lock(self->lock, NOWAIT_LOCK)) {
    Py_BEGIN_ALLOW_THREADS;
    PyThread_acquire_lock(self->lock, WAIT_LOCK);
    Py_END_ALLOW_THREADS;
  }
}

/* Takes the name from the object's type, so the message says Encoder or Decoder as fits. It is
   called after the stream's lock has been released. */
static PyObject* flushed_error(StreamObject* self) {
  PyErr_Format(PyExc_ValueError, "this %s was flushed; make a new one for another stream",
               Py_TYPE(self)->tp_name);
  return NULL;
}

/* Allocates for the largest possible output, converts under the stream's lock and trims the
   result. All that can fail before conversion is done before the lock is taken, so those early
   returns have no lock to release. */
static PyObject* stream_update(StreamObject* self, PyObject* data) {
  Py_buffer view;
  if (!get_buffer(data, &view, 0)) return NULL;
  const size_t length = (size_t)view.len;
  /* Subtracting from the maximum, not adding to length, keeps the test itself from overflowing.
     Past it, length plus the slack fits in a Py_ssize_t. */
  if ((size_t)PY_SSIZE_T_MAX - BRANCHCONV_STREAM_SLACK < length) {
    PyBuffer_Release(&view);
    return PyErr_NoMemory();
  }
  /* A call can return more than it was fed, because bytes held back earlier may become final now;
     the slack leaves room for them. */
  PyObject* result =
      PyBytes_FromStringAndSize(NULL, (Py_ssize_t)(length + BRANCHCONV_STREAM_SLACK));
  if (result == NULL) {
    PyBuffer_Release(&view);
    return NULL;
  }
  uint8_t* out = (uint8_t*)PyBytes_AS_STRING(result);
  stream_lock(self);
  size_t written = 0;
  /* Copied while the lock is held and used after its release, so that a flush by another thread in
     between cannot change which error this call reports. */
  int flushed = self->flushed;
  if (!flushed) {
    /* Only the interpreter lock depends on the length. The stream's lock is held either way, so
       pieces from different threads are converted one after another and not mixed. */
    if (length >= RELEASE_LOCK_FROM) {
      Py_BEGIN_ALLOW_THREADS;
      written = branchconv_stream_update(&self->stream, (const uint8_t*)view.buf, length, out);
      Py_END_ALLOW_THREADS;
    } else {
      written = branchconv_stream_update(&self->stream, (const uint8_t*)view.buf, length, out);
    }
  }
  /* Read before the lock is released, so it describes this call and not a later one on the same
     stream. */
  const int status = branchconv_stream_status(&self->stream);
  PyThread_release_lock(self->lock);
  PyBuffer_Release(&view);
  if (flushed || written == BRANCHCONV_STREAM_FAILED) {
    Py_DECREF(result);
    return flushed ? flushed_error(self) : library_error(status);
  }
  /* With 5000 bytes fed and 4990 final, the object shrinks from 5000 plus the slack to 4990. If
     the resize fails it frees the object and sets result to null itself, so nothing is left to
     release. */
  if (written != length + BRANCHCONV_STREAM_SLACK &&
      _PyBytes_Resize(&result, (Py_ssize_t)written) < 0) {
    return NULL;
  }
  return result;
}

/* Marks the object as used up even when the library reports a failure, so a second flush raises
   the ValueError and does not finish the stream again. */
static PyObject* stream_flush(StreamObject* self, PyObject* unused) {
  (void)unused;
  /* The held-back bytes fit in the slack, so a stack array is enough, and the interpreter lock is
     kept for this short step. */
  uint8_t out[BRANCHCONV_STREAM_SLACK];
  stream_lock(self);
  const int flushed = self->flushed;
  size_t written = 0;
  if (!flushed) {
    written = branchconv_stream_finish(&self->stream, out);
    self->flushed = 1;
  }
  const int status = branchconv_stream_status(&self->stream);
  PyThread_release_lock(self->lock);
  if (flushed) return flushed_error(self);
  if (written == BRANCHCONV_STREAM_FAILED) return library_error(status);
  return PyBytes_FromStringAndSize((const char*)out, (Py_ssize_t)written);
}

/* The number came from rule_converter, which yields only numbers that have a name, so the lookup
   gives a string here. */
static PyObject* stream_rule(StreamObject* self, void* closure) {
  (void)closure;
  return PyUnicode_FromString(branchconv_rule_name((branchconv_rule)self->rule));
}

/* Shared by both types, as neither method depends on the direction. METH_O passes the single
   argument directly, so update takes no keywords. */
static PyMethodDef stream_methods[] = {
    {"update", (PyCFunction)stream_update, METH_O,
     "update(data, /)\n--\n\nFeeds the next bytes of the stream and returns the bytes that became "
     "final: possibly fewer or a few more than were fed."},
    {"flush", (PyCFunction)stream_flush, METH_NOARGS,
     "flush()\n--\n\nEnds the stream and returns the bytes still held back. The object cannot "
     "be used afterwards."},
    {NULL, NULL, 0, NULL},
};

/* The null setter makes the attribute read-only. */
static PyGetSetDef stream_getset[] = {
    {"rule", (getter)stream_rule, NULL, "The name of the stream's rule.", NULL},
    {NULL, NULL, NULL, NULL, NULL},
};

/* Without the base-type flag the type cannot be subclassed, and it needs no garbage-collector
   support because its objects hold no references to other Python objects. */
static PyTypeObject EncoderType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "branchconv.Encoder",
    .tp_basicsize = sizeof(StreamObject),
    .tp_dealloc = (destructor)stream_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc =
        "Encoder(rule)\n--\n\nEncodes a stream fed in pieces of any size; the bytes "
        "returned by update() and flush() together are encode() of all that was fed.",
    .tp_methods = stream_methods,
    .tp_getset = stream_getset,
    .tp_new = encoder_new,
};

/* Matches EncoderType except for its name, its documentation and tp_new, which is where the
   direction is chosen. */
static PyTypeObject DecoderType = {
    PyVarObject_HEAD_INIT(NULL, 0).tp_name = "branchconv.Decoder",
    .tp_basicsize = sizeof(StreamObject),
    .tp_dealloc = (destructor)stream_dealloc,
    .tp_flags = Py_TPFLAGS_DEFAULT,
    .tp_doc =
        "Decoder(rule)\n--\n\nDecodes a stream fed in pieces of any size; the bytes "
        "returned by update() and flush() together are decode() of all that was fed.",
    .tp_methods = stream_methods,
    .tp_getset = stream_getset,
    .tp_new = decoder_new,
};

/* ---- the module ---- */

static PyMethodDef module_methods[] = {
    {"encode", (PyCFunction)(void (*)(void))encode, METH_VARARGS | METH_KEYWORDS,
     "encode(data, rule, offset=0)\n--\n\nThe encoded bytes of data, converted as one whole "
     "stream that began at stream offset `offset`."},
    {"decode", (PyCFunction)(void (*)(void))decode, METH_VARARGS | METH_KEYWORDS,
     "decode(data, rule, offset=0)\n--\n\nThe decoded bytes of data, converted as one whole "
     "stream that began at stream offset `offset`."},
    {"encode_into", (PyCFunction)(void (*)(void))encode_into, METH_VARARGS | METH_KEYWORDS,
     "encode_into(buffer, rule, offset=0)\n--\n\nEncodes a writable buffer in place."},
    {"decode_into", (PyCFunction)(void (*)(void))decode_into, METH_VARARGS | METH_KEYWORDS,
     "decode_into(buffer, rule, offset=0)\n--\n\nDecodes a writable buffer in place."},
    {"recommend", (PyCFunction)(void (*)(void))recommend, METH_VARARGS | METH_KEYWORDS,
     "recommend(data, offset=0)\n--\n\nThe name of the rule expected to make data compress "
     "smallest, or None when no rule is expected to help."},
    {"estimate_values", (PyCFunction)(void (*)(void))estimate_values, METH_VARARGS | METH_KEYWORDS,
     "estimate_values(data, rule, offset=0)\n--\n\nThe fields of the library's estimate, in the "
     "order of ESTIMATE_FIELDS."},
    {"library_version", library_version, METH_NOARGS,
     "library_version()\n--\n\nThe version of the C library this module runs."},
    {NULL, NULL, 0, NULL},
};

/* The -1 says the module keeps global state, here the two static types, and so does not support
   being initialised separately in several sub-interpreters. */
static struct PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "branchconv._branchconv",
    "The C library's interface; the package branchconv is its public face.",
    -1,
    module_methods,
    NULL,
    NULL,
    NULL,
    NULL,
};

/* The library's rule names, in its order, as a tuple. */
static PyObject* rule_names(void) {
  /* Counts first because a tuple's size is fixed at creation. A name's position equals the rule's
     number, so RULES[i] names rule i. */
  int count = 0;
  while (branchconv_rule_name((branchconv_rule)count) != NULL) ++count;
  PyObject* names = PyTuple_New(count);
  if (names == NULL) return NULL;
  for (int rule = 0; rule < count; ++rule) {
    PyObject* name = PyUnicode_InternFromString(branchconv_rule_name((branchconv_rule)rule));
    if (name == NULL) {
      Py_DECREF(names);
      return NULL;
    }
    PyTuple_SET_ITEM(names, rule, name);
  }
  return names;
}

/* Walks the same table as estimate_values, which is what keeps ESTIMATE_FIELDS in step with the
   returned numbers. */
static PyObject* estimate_field_names(void) {
  PyObject* names = PyTuple_New((Py_ssize_t)ESTIMATE_FIELD_COUNT);
  if (names == NULL) return NULL;
  for (size_t i = 0; i < ESTIMATE_FIELD_COUNT; ++i) {
    PyObject* name = PyUnicode_InternFromString(estimate_fields[i].name);
    if (name == NULL) {
      Py_DECREF(names);
      return NULL;
    }
    PyTuple_SET_ITEM(names, (Py_ssize_t)i, name);
  }
  return names;
}

/* Adds `value` to the module under `name`, taking the reference in every
 * case. */
static int add_object(PyObject* module, const char* name, PyObject* value) {
  /* Lets callers pass a constructor's result straight in: a null means that constructor has
     already set the exception. */
  if (value == NULL) return -1;
  /* PyModule_AddObject takes over the reference only when it succeeds, so the failure path has to
     drop it. */
  if (PyModule_AddObject(module, name, value) < 0) {
    Py_DECREF(value);
    return -1;
  }
  return 0;
}

PyMODINIT_FUNC PyInit__branchconv(void) {
  /* Fills in the inherited slots and the type links that the static initialisers leave out; this
     must come before the types are offered to Python code. */
  if (PyType_Ready(&EncoderType) < 0 || PyType_Ready(&DecoderType) < 0) return NULL;
  PyObject* module = PyModule_Create(&module_definition);
  if (module == NULL) return NULL;
  /* The types are static and add_object gives a reference away, so each gets one extra for the
     module to own. */
  Py_INCREF(&EncoderType);
  Py_INCREF(&DecoderType);
  /* The chain stops at the first failure, so later values are not created with an exception
     pending. Dropping the module then releases what was already added. */
  if (add_object(module, "Encoder", (PyObject*)&EncoderType) < 0 ||
      add_object(module, "Decoder", (PyObject*)&DecoderType) < 0 ||
      add_object(module, "RULES", rule_names()) < 0 ||
      add_object(module, "ESTIMATE_FIELDS", estimate_field_names()) < 0 ||
      add_object(module, "HEADER_VERSION", PyUnicode_FromString(BRANCHCONV_VERSION_STRING)) < 0) {
    Py_DECREF(module);
    return NULL;
  }
  return module;
}
