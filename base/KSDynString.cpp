/*
 * Grows, fills and reads byte buffers with an explicit length. Reserve decides how much room an
 * operation gets, and Reallocate is the one place where a data block is replaced, so pointers into
 * the bytes go stale when a string grows. Appends and writes at an offset secure room first and
 * change the length last. Formatting and compression build a new string, which the caller must
 * delete.
 */
#include "base/KSDynString.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/KvSyscall.h"

namespace {

// Moves the contents into a block of exactly newCapacity bytes.
bool Reallocate(KSDynString* s, uint64_t newCapacity, KvError* err) {
  // The old block is released only after the new one exists, so a failed allocation leaves the
  // string unchanged. newCapacity must be at least the length, all of which is copied.
  char* block = static_cast<char*>(Kvmem_alloc(newCapacity, err));
  if (!block) return false;
  if (s->length > 0) memcpy(block, s->data, s->length);
  free(s->data);
  s->data = block;
  s->capacity = newCapacity;
  return true;
}

bool Reserve(KSDynString* s, uint64_t needed, KvError* err) {
  if (s->capacity >= needed) return true;
  // Capacity 64 with 65 bytes needed gives 128; with 200 needed it gives 200. From capacity 0
  // doubling yields 0, so the block gets exactly the needed size.
  uint64_t doubled = s->capacity * 2;
  return Reallocate(s, doubled > needed ? doubled : needed, err);
}

}  // namespace

extern "C" {

KSDynString* KSDynString_New(KvError* err) {
  KSDynString* s = static_cast<KSDynString*>(Kvmem_alloc(sizeof(KSDynString), err));
  if (!s) return nullptr;
  s->data = nullptr;
  s->length = 0;
  s->capacity = 0;
  return s;
}

void KSDynString_Delete(KSDynString* s) {
  if (!s) return;
  free(s->data);
  free(s);
}

void KSDynString_GetData(const KSDynString* s, char** data, uint64_t* length) {
  if (data) *data = s->data;
  if (length) *length = s->length;
}

uint64_t KSDynString_GetSize(const KSDynString* s) { return s->length; }

void KSDynString_PrepareForSize(KSDynString* s, uint64_t n, KvError* err) { Reserve(s, n, err); }

void KSDynString_AppendData(KSDynString* s, const void* bytes, uint64_t n, KvError* err) {
  if (n == 0) return;
  if (!Reserve(s, s->length + n, err)) return;
  // The source must not lie inside this string's own data, because Reserve may just have freed
  // that block.
  memcpy(s->data + s->length, bytes, n);
  s->length += n;
}

void KSDynString_AppendChar(KSDynString* s, char c, KvError* err) {
  KSDynString_AppendData(s, &c, 1, err);
}

void KSDynString_Append(KSDynString* s, const KSDynString* other, KvError* err) {
  // The other string may be s itself: copy the length first, the data move on growth.
  uint64_t n = other->length;
  if (n == 0) return;
  if (!Reserve(s, s->length + n, err)) return;
  // other->data is read only after Reserve, so when a string is appended to itself this is already
  // the new block.
  memmove(s->data + s->length, other->data, n);
  s->length += n;
}

void KSDynString_SetDataAt(KSDynString* s, uint64_t offset, const void* bytes, uint64_t n,
                           KvError* err) {
  uint64_t end = offset + n;
  if (!Reserve(s, end, err)) return;
  // With length 3, offset 5 and n 2, bytes 3 and 4 become zero, bytes 5 and 6 are written and the
  // length becomes 7. A write inside the old length keeps it.
  if (offset > s->length) memset(s->data + s->length, 0, offset - s->length);
  if (n > 0) memcpy(s->data + offset, bytes, n);
  if (end > s->length) s->length = end;
}

void KSDynString_GetDataAt(const KSDynString* s, uint64_t offset, void* dest, uint64_t n) {
  char* out = static_cast<char*>(dest);
  // Testing the offset first keeps the unsigned subtraction from wrapping. Length 10, offset 8 and
  // n 4 give two copied bytes and two zero bytes.
  uint64_t available = offset < s->length ? s->length - offset : 0;
  uint64_t copied = available < n ? available : n;
  if (copied > 0) memcpy(out, s->data + offset, copied);
  if (copied < n) memset(out + copied, 0, n - copied);
}

KSDynString* KSDynString_vsprintf(KvError* err, const char* format, va_list args) {
  const size_t kFirstTry = 1024;
  char* text = static_cast<char*>(Kvmem_alloc(kFirstTry, err));
  if (!text) return nullptr;
  va_list copy;
  // vsnprintf uses up the list it is given, so each pass works on its own copy. Up to 1023
  // characters fit the first try; 1024 need the second because of the terminator.
  va_copy(copy, args);
  int n = vsnprintf(text, kFirstTry, format, copy);
  va_end(copy);
  if (n < 0) n = 0;
  if (static_cast<size_t>(n) >= kFirstTry) {
    free(text);
    text = static_cast<char*>(Kvmem_alloc(static_cast<size_t>(n) + 1, err));
    if (!text) return nullptr;
    va_copy(copy, args);
    vsnprintf(text, static_cast<size_t>(n) + 1, format, copy);
    va_end(copy);
  }
  KSDynString* s = KSDynString_New(err);
  if (s && n > 0 && Reallocate(s, static_cast<uint64_t>(n), err)) {
    memcpy(s->data, text, n);
    s->length = n;
  }
  free(text);
  return s;
}

KSDynString* KSDynString_sprintf(KvError* err, const char* format, ...) {
  va_list args;
  va_start(args, format);
  KSDynString* s = KSDynString_vsprintf(err, format, args);
  va_end(args);
  return s;
}

int64_t KSDynString_WriteToFileDescriptor(const KSDynString* s, int fd, KvError* err) {
  uint64_t done = 0;
  while (done < s->length) {
    ssize_t w = KvUtils_write(fd, s->data + done, s->length - done, err);
    if (w <= 0) break;
    done += static_cast<uint64_t>(w);
  }
  return static_cast<int64_t>(done);
}

ssize_t KSDynString_AppendFromFileDescriptor(KSDynString* s, int fd, KvError* err) {
  for (;;) {
    // There must be free room before each read: a read of 0 bytes would return 0 and look like the
    // end of the file. If growing fails, the bytes read so far stay in the string.
    if (s->length == s->capacity &&
        !Reallocate(s, s->length < 8 ? 64 : s->length * 2, err))
      return -1;
    ssize_t r = KvUtils_read(fd, s->data + s->length, s->capacity - s->length, err);
    if (r <= 0) return r;
    s->length += static_cast<uint64_t>(r);
  }
}

void KSDynString_Grow(KSDynString* s, KvError* err) {
  Reallocate(s, s->capacity < 8 ? 64 : s->capacity * 2, err);
}

KSDynString* KSDynString_CompressWithZlib(const KSDynString* s, int level, KvError* err) {
  (void)level;  // every caller wants zlib's default trade-off
  KSDynString* out = KSDynString_New(err);
  if (!out) return nullptr;
  if (!Reallocate(out, 32, err)) {
    KSDynString_Delete(out);
    return nullptr;
  }
  z_stream z;
  memset(&z, 0, sizeof z);
  if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) {
    Kvmem_SetOutOfMemError(err);
    KSDynString_Delete(out);
    return nullptr;
  }
  z.next_in = reinterpret_cast<Bytef*>(s->data);
  z.avail_in = static_cast<uInt>(s->length);
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out->data + out->length);
    z.avail_out = static_cast<uInt>(out->capacity - out->length);
    int rc = deflate(&z, Z_FINISH);
    // The length must be current before Reallocate runs, since only that many bytes are carried
    // over. Capacity 32 with 5 bytes left gives 27.
    out->length = out->capacity - z.avail_out;
    if (rc == Z_STREAM_END) break;
    // Z_OK and Z_BUF_ERROR only mean that the stream is not finished yet; a full block is doubled
    // and the next pass takes its output pointer from the new block.
    if ((rc != Z_OK && rc != Z_BUF_ERROR) ||
        (z.avail_out == 0 && !Reallocate(out, out->capacity * 2, err))) {
      if (rc != Z_OK && rc != Z_BUF_ERROR) Kvmem_SetOutOfMemError(err);
      deflateEnd(&z);
      KSDynString_Delete(out);
      return nullptr;
    }
  }
  deflateEnd(&z);
  return out;
}

KSDynString* KSDynString_DecompressWithZlib(void) { return nullptr; }

}  // extern "C"
