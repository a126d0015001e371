// The host side of the seam for files, folders, text stepping and memory.
// Names arrive as the stub would pass them to Win32: code page 932 with "\"
// separators. They are converted to UTF-8 with "/" before they reach POSIX.
#include <errno.h>
#include <fcntl.h>
#include <iconv.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/host/host_files.h"

static uint32_t lastError;

static bool fail() {
  lastError = errno ? (uint32_t)errno : 1u;
  return false;
}

const char* pfCharNext(const char* p) {
  const unsigned char c = (unsigned char)*p;
  if (!c) return p;
  const bool lead = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
  return (lead && p[1]) ? p + 2 : p + 1;
}

bool hostPath(const char* name, std::string* out) {
  // Code page 932 and UTF-8 agree on every byte below 0x80 (the conversion
  // maps them to themselves), so a name of such bytes only needs "/".
  size_t length = 0;
  unsigned char high = 0;
  for (; name[length]; ++length) high |= (unsigned char)name[length];
  if (high < 0x80) {
    out->assign(name, length);
    for (char& c : *out)
      if (c == '\\') c = '/';
    return true;
  }
  std::string slashed;
  for (const char* p = name; *p;) {
    const char* next = pfCharNext(p);
    if (next - p == 1 && *p == '\\') slashed += '/';
    else slashed.append(p, next - p);
    p = next;
  }
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == (iconv_t)-1) return false;
  out->assign(slashed.size() * 3 + 4, '\0');
  char* in = slashed.data();
  size_t inLeft = slashed.size();
  char* o = out->data();
  size_t outLeft = out->size();
  size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  if (r == (size_t)-1) {
    errno = EILSEQ;
    return false;
  }
  out->resize(out->size() - outLeft);
  return true;
}

// A file opened for reading is read ahead in pieces of 256 KB (one file at a
// time): the core reads the archive in blocks of 4,098 bytes and asks for
// the position and the size after each block, which would otherwise cost
// three system calls per block. Position and size answer as without it.
struct ReadAhead {
  int fd;            // -1: none
  uint32_t at, length;  // buffered bytes: data[at .. length) come next
  uint64_t end;      // the file position after the buffered bytes
  uint64_t size;     // the file's size, taken again at every refill
};
static const uint32_t kReadAheadSize = 256 * 1024;
static ReadAhead readAhead = {-1, 0, 0, 0, 0};
static uint8_t readAheadData[kReadAheadSize];

static bool refillReadAhead() {
  ssize_t n;
  do n = read(readAhead.fd, readAheadData, kReadAheadSize);
  while (n < 0 && errno == EINTR);
  if (n < 0) return fail();
  readAhead.at = 0;
  readAhead.length = (uint32_t)n;
  readAhead.end += (uint64_t)n;
  struct stat st;
  if (fstat(readAhead.fd, &st) != 0) return fail();
  readAhead.size = (uint64_t)st.st_size;
  return true;
}

void hostReadAhead(FileHandle h) {
  if (readAhead.fd < 0) readAhead = {(int)h, 0, 0, 0, 0};
}

// A write of fewer than kHeldWrite bytes waits in memory and goes out with
// the next write to the same file in one system call: a file usually
// starts with a short piece (the bytes it shares with an earlier file's
// head) before its decoded body. What waits goes out before anything else
// is done with that file or with another, so the file's bytes, times and
// size are exactly as without it; only a failure to store them is reported
// by the call that sends them.
static const uint32_t kHeldWrite = 4096;
struct HeldWrite {
  int fd;  // -1: nothing waits
  uint32_t length;
  uint8_t data[kHeldWrite];
};
static HeldWrite held = {-1, 0, {}};

// Writes the pieces in full, retrying the rest of a short write.
static bool writeFully(int fd, struct iovec* pieces, int count) {
  while (count > 0) {
    ssize_t n = writev(fd, pieces, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail();
    for (size_t left = (size_t)n; left;) {
      const size_t take = left < pieces->iov_len ? left : pieces->iov_len;
      pieces->iov_base = (char*)pieces->iov_base + take;
      pieces->iov_len -= take;
      left -= take;
      if (pieces->iov_len == 0) ++pieces, --count;
    }
    while (count > 0 && pieces->iov_len == 0) ++pieces, --count;
  }
  return true;
}

static bool sendHeld() {
  if (held.fd < 0) return true;
  struct iovec piece = {held.data, held.length};
  const int fd = held.fd;
  held.fd = -1;
  return writeFully(fd, &piece, 1);
}

FileHandle pfOpenFile(const char* name, bool forWriting) {
  std::string path;
  if (!hostPath(name, &path)) return fail(), kNoFile;
  int fd = forWriting ? open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)
                      : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(), kNoFile;
  // A number the system hands out again was closed behind this layer's
  // back: what waited for it belonged to a file that is gone.
  if (fd == held.fd) held.fd = -1;
  // A folder opens for reading only (for writing the open fails with
  // EISDIR), and it is no file to read.
  struct stat st;
  if (!forWriting && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    errno = EISDIR;
    return fail(), kNoFile;
  }
  if (!forWriting && readAhead.fd < 0) readAhead = {fd, 0, 0, 0, 0};
  return (FileHandle)fd;
}

bool pfReadFile(FileHandle h, void* buffer, uint32_t count, uint32_t* got) {
  if (held.fd == (int)h && !sendHeld()) return false;
  uint32_t done = 0;
  if ((int)h == readAhead.fd) {
    while (done < count) {
      if (readAhead.at == readAhead.length) {
        if (!refillReadAhead()) return false;
        if (readAhead.length == 0) break;
      }
      uint32_t n = readAhead.length - readAhead.at;
      if (n > count - done) n = count - done;
      memcpy((char*)buffer + done, readAheadData + readAhead.at, n);
      readAhead.at += n;
      done += n;
    }
    *got = done;
    return true;
  }
  while (done < count) {
    ssize_t n = read((int)h, (char*)buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail();
    if (n == 0) break;
    done += (uint32_t)n;
  }
  *got = done;
  return true;
}

bool pfWriteFile(FileHandle h, const void* buffer, uint32_t count, uint32_t* put) {
  *put = 0;
  if (held.fd >= 0 && held.fd != (int)h && !sendHeld()) return false;
  if (count == 0) return *put = 0, true;
  const uint32_t waiting = held.fd == (int)h ? held.length : 0;
  if (waiting + count < kHeldWrite) {
    memcpy(held.data + waiting, buffer, count);
    held.fd = (int)h;
    held.length = waiting + count;
    *put = count;
    return true;
  }
  struct iovec pieces[2] = {{held.data, waiting}, {(void*)buffer, count}};
  held.fd = -1;
  if (!writeFully((int)h, waiting ? pieces : pieces + 1, waiting ? 2 : 1)) return false;
  *put = count;
  return true;
}

bool pfFileSize(FileHandle h, uint32_t* size) {
  if (held.fd == (int)h && !sendHeld()) return false;
  if ((int)h == readAhead.fd && readAhead.length) {
    *size = (uint32_t)readAhead.size;
    return true;
  }
  struct stat st;
  if (fstat((int)h, &st) != 0) return fail();
  *size = (uint32_t)st.st_size;
  return true;
}

bool pfFilePosition(FileHandle h, uint32_t* position) {
  if (held.fd == (int)h && !sendHeld()) return false;
  if ((int)h == readAhead.fd) {
    *position = (uint32_t)(readAhead.end - (readAhead.length - readAhead.at));
    return true;
  }
  off_t p = lseek((int)h, 0, SEEK_CUR);
  if (p < 0) return fail();
  *position = (uint32_t)p;
  return true;
}

bool pfSeekFile(FileHandle h, uint32_t position) {
  if (held.fd == (int)h && !sendHeld()) return false;
  if (lseek((int)h, (off_t)position, SEEK_SET) < 0) return fail();
  if ((int)h == readAhead.fd) {  // what was read ahead is dropped
    readAhead.at = readAhead.length = 0;
    readAhead.end = position;
  }
  return true;
}

bool pfCloseFile(FileHandle h) {
  if ((int)h == readAhead.fd) readAhead = {-1, 0, 0, 0, 0};
  const bool sent = held.fd != (int)h || sendHeld();
  return (close((int)h) == 0 || fail()) && sent;
}

bool pfDeleteFile(const char* name) {
  std::string path;
  if (!hostPath(name, &path)) return fail();
  return unlink(path.c_str()) == 0 || fail();
}

// FILETIME counts 100 ns from 1601-01-01; POSIX times count from 1970.
static const int64_t kEpochDifference = 116444736000000000LL;

static struct timespec toTimespec(uint64_t filetime) {
  int64_t ticks = (int64_t)(filetime & 0x7FFFFFFFFFFFFFFFULL) - kEpochDifference;
  int64_t seconds = ticks / 10000000;
  int64_t rest = ticks % 10000000;
  if (rest < 0) {
    rest += 10000000;
    seconds -= 1;
  }
  struct timespec ts;
  ts.tv_sec = (time_t)seconds;
  ts.tv_nsec = (long)(rest * 100);
  return ts;
}

bool pfSetFileTimes(FileHandle h, uint64_t creation, uint64_t lastAccess, uint64_t lastWrite) {
  if (held.fd == (int)h && !sendHeld()) return false;
  // POSIX keeps no settable creation time; access and write times are set.
  struct timespec times[2] = {toTimespec(lastAccess), toTimespec(lastWrite)};
  if (futimens((int)h, times) == 0) return true;
  // A time the file system cannot hold (before 1970 or far ahead on some
  // systems) is no reason to lose the file: the time is left as it is.
  if (errno == EINVAL || errno == EOVERFLOW || errno == ERANGE) return true;
  return fail();
}

uint32_t pfLastError() { return lastError; }

uint32_t pfProbe(const char* name) {
  std::string path;
  if (!hostPath(name, &path)) return kProbeNothing;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return kProbeNothing;
  return S_ISDIR(st.st_mode) ? kAttrDirectory : 0x20u;
}

// File names stop at 259 bytes in the file layer, as on Windows; folders
// made here stop there too, so that a folder the stub could not make is
// not made on this side either.
static const size_t kLongestFolderName = 259;

bool pfCreateDirectory(const char* name) {
  if (strlen(name) > kLongestFolderName) {
    errno = ENAMETOOLONG;
    return fail();
  }
  std::string path;
  if (!hostPath(name, &path)) return fail();
  return mkdir(path.c_str(), 0777) == 0 || fail();
}

void* pfAlloc(uint32_t size) { return malloc(size); }
void* pfRealloc(void* block, uint32_t size) { return realloc(block, size); }
void pfFree(void* block) { free(block); }
