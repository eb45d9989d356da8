// posix.cpp: the operating-system layer on Linux (and other POSIX systems). Narrow text is
// UTF-8; system errors are kept as the Windows error numbers the rest of the library speaks.
#include "platform/platform.h"

#include <atomic>

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#ifdef __linux__
#  include <sys/vfs.h>
#endif
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

namespace vlmplat {

namespace {

// Windows error numbers used below.
constexpr uint32_t kErrFileNotFound = 2;
constexpr uint32_t kErrPathNotFound = 3;
constexpr uint32_t kErrTooManyOpenFiles = 4;
constexpr uint32_t kErrAccessDenied = 5;
constexpr uint32_t kErrInvalidHandle = 6;
constexpr uint32_t kErrNotEnoughMemory = 8;
constexpr uint32_t kErrWriteProtect = 19;
constexpr uint32_t kErrGenFailure = 31;
constexpr uint32_t kErrSharingViolation = 32;
constexpr uint32_t kErrNotSupported = 50;
constexpr uint32_t kErrFileExists = 80;
constexpr uint32_t kErrInvalidParameter = 87;
constexpr uint32_t kErrBrokenPipe = 109;
constexpr uint32_t kErrDiskFull = 112;
constexpr uint32_t kErrCallNotImplemented = 120;
constexpr uint32_t kErrInvalidName = 123;
constexpr uint32_t kErrModNotFound = 126;
constexpr uint32_t kErrProcNotFound = 127;
constexpr uint32_t kErrDirNotEmpty = 145;
constexpr uint32_t kErrBadExeFormat = 193;
constexpr uint32_t kErrFilenameTooLong = 206;
constexpr uint32_t kErrDirectory = 267;
constexpr uint32_t kErrNoAccess = 998;
constexpr uint32_t kErrIoDevice = 1117;

// The last error of this thread. System calls leave their errno here, mapped, at the moment
// they fail, so that later library calls that touch errno cannot change what callers see.
thread_local uint32_t t_lastError = 0;

uint32_t MapErrno(int e) {
    switch (e) {
    case 0: return 0;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR: return kErrAccessDenied;
    case EROFS: return kErrWriteProtect;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return kErrNotEnoughMemory;
    case EMFILE:
    case ENFILE: return kErrTooManyOpenFiles;
    case EEXIST: return kErrFileExists;
    case EINVAL:
    case EOVERFLOW:
    case ERANGE: return kErrInvalidParameter;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrDiskFull;
    case ENAMETOOLONG: return kErrFilenameTooLong;
    case ENOTEMPTY: return kErrDirNotEmpty;
    case ETXTBSY:
    case EBUSY: return kErrSharingViolation;
    case EFAULT: return kErrNoAccess;
    case EPIPE: return kErrBrokenPipe;
    case EIO: return kErrIoDevice;
    case ENOSYS: return kErrCallNotImplemented;
    case ENOTSUP: return kErrNotSupported;
    case ELOOP: return kErrInvalidName;
    default: return kErrGenFailure;
    }
}

void SetFromErrno() { t_lastError = MapErrno(errno); }

// ------------------------------------------------------------------ UTF-8 <-> UTF-16

// Decodes one code point from text[*i, length); false on malformed input.
bool DecodeUtf8(const uint8_t* text, size_t length, size_t* i, uint32_t* cp) {
    uint8_t b = text[*i];
    if (b < 0x80) {
        *cp = b;
        *i += 1;
        return true;
    }
    size_t extra;
    uint32_t value, minimum;
    if ((b & 0xE0) == 0xC0) {
        extra = 1, value = b & 0x1F, minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        extra = 2, value = b & 0x0F, minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        extra = 3, value = b & 0x07, minimum = 0x10000;
    } else {
        return false;  // a continuation byte without a lead, or 0xF8..0xFF
    }
    if (length - *i <= extra) return false;  // truncated
    for (size_t k = 1; k <= extra; ++k) {
        uint8_t c = text[*i + k];
        if ((c & 0xC0) != 0x80) return false;
        value = (value << 6) | (c & 0x3F);
    }
    // Overlong forms, encoded surrogates and values beyond the last plane are not UTF-8.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    *cp = value;
    *i += extra + 1;
    return true;
}

// Decodes one code point from UTF-16; false on an unpaired surrogate.
bool DecodeUtf16(const IMG_WCHAR* text, size_t length, size_t* i, uint32_t* cp) {
    uint32_t u = (uint16_t)text[*i];
    if (u < 0xD800 || u > 0xDFFF) {
        *cp = u;
        *i += 1;
        return true;
    }
    if (u >= 0xDC00 || *i + 1 >= length) return false;
    uint32_t low = (uint16_t)text[*i + 1];
    if (low < 0xDC00 || low > 0xDFFF) return false;
    *cp = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
    *i += 2;
    return true;
}

template <typename T>
size_t TextLength(const T* text, int32_t length) {
    if (length >= 0) return (size_t)length;
    size_t n = 0;
    while (text[n]) ++n;
    return n;
}

// A narrow copy of a wide path for the system calls: on the stack when short.
class NarrowPath {
public:
    explicit NarrowPath(const IMG_WCHAR* path, int32_t length = -1) {
        if (!path) {
            t_lastError = kErrInvalidParameter;
            return;
        }
        int32_t need = WideToNarrow(path, length, nullptr, 0);
        if (need < 0) {
            t_lastError = kErrInvalidName;
            return;
        }
        char* out = m_local;
        if ((size_t)need >= sizeof(m_local)) {
            m_heap = (char*)MKallocI((size_t)need + 1, 0);
            if (!m_heap) {
                t_lastError = kErrNotEnoughMemory;
                return;
            }
            out = m_heap;
        }
        int32_t n = WideToNarrow(path, length, out, need);
        if (n != need) {
            t_lastError = kErrInvalidName;
            return;
        }
        // A zero inside the name would cut it short behind the caller's back.
        if (memchr(out, 0, (size_t)n)) {
            t_lastError = kErrInvalidName;
            return;
        }
        out[n] = 0;
        m_text = out;
    }
    ~NarrowPath() { MKfree(m_heap); }
    NarrowPath(const NarrowPath&) = delete;
    NarrowPath& operator=(const NarrowPath&) = delete;
    const char* get() const { return m_text; }

private:
    char m_local[512];
    char* m_heap = nullptr;
    const char* m_text = nullptr;
};

// ENOENT means "file not found" when the folder is there and "path not found" when it is not.
void SetNotFoundError(const char* path) {
    const char* slash = strrchr(path, '/');
    if (!slash || slash == path) {
        t_lastError = kErrFileNotFound;
        return;
    }
    size_t n = (size_t)(slash - path);
    char local[512];
    char* folder = n < sizeof(local) ? local : (char*)MKallocI(n + 1, 0);
    if (!folder) {
        t_lastError = kErrFileNotFound;
        return;
    }
    memcpy(folder, path, n);
    folder[n] = 0;
    struct stat st;
    t_lastError = (stat(folder, &st) == 0 && S_ISDIR(st.st_mode)) ? kErrFileNotFound
                                                                  : kErrPathNotFound;
    if (folder != local) MKfree(folder);
}

void SetErrorForPath(const char* path) {
    if (errno == ENOENT)
        SetNotFoundError(path);
    else
        SetFromErrno();
}

bool AppendAscii(DStringW& text, const char* ascii) {
    for (; *ascii; ++ascii)
        if (!text.Append((IMG_WCHAR)(uint8_t)*ascii)) return false;
    return true;
}

// Takes the UTF-8 text of a system call's answer into a wide string.
bool AssignNarrow(DStringW& out, const char* text, size_t length) {
    if (length > (size_t)INT32_MAX) return false;
    int32_t need = NarrowToWide(text, (int32_t)length, nullptr, 0);
    if (need < 0) {
        t_lastError = kErrInvalidName;
        return false;
    }
    if (!out.SetLength((uint32_t)need)) {
        t_lastError = kErrNotEnoughMemory;
        return false;
    }
    if (need > 0) NarrowToWide(text, (int32_t)length, out.m_text, need);
    return true;
}

}  // namespace

int32_t NarrowToWide(const char* text, int32_t length, IMG_WCHAR* out, int32_t capacity) {
    if (!text) return 0;
    const uint8_t* p = (const uint8_t*)text;
    size_t n = TextLength(text, length);
    size_t i = 0;
    int64_t written = 0;
    while (i < n) {
        uint32_t cp;
        if (!DecodeUtf8(p, n, &i, &cp)) return -1;
        int units = cp >= 0x10000 ? 2 : 1;
        if (out) {
            // A pair is never split at the end of a short buffer.
            if (written + units > capacity) break;
            if (units == 2) {
                out[written] = (IMG_WCHAR)(0xD800 + ((cp - 0x10000) >> 10));
                out[written + 1] = (IMG_WCHAR)(0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                out[written] = (IMG_WCHAR)cp;
            }
        }
        written += units;
        if (written > INT32_MAX) return -1;
    }
    return (int32_t)written;
}

int32_t WideToNarrow(const IMG_WCHAR* text, int32_t length, char* out, int32_t capacity) {
    if (!text) return 0;
    size_t n = TextLength(text, length);
    size_t i = 0;
    int64_t written = 0;
    while (i < n) {
        uint32_t cp;
        if (!DecodeUtf16(text, n, &i, &cp)) return -1;
        uint8_t bytes[4];
        int count;
        if (cp < 0x80) {
            bytes[0] = (uint8_t)cp;
            count = 1;
        } else if (cp < 0x800) {
            bytes[0] = (uint8_t)(0xC0 | (cp >> 6));
            bytes[1] = (uint8_t)(0x80 | (cp & 0x3F));
            count = 2;
        } else if (cp < 0x10000) {
            bytes[0] = (uint8_t)(0xE0 | (cp >> 12));
            bytes[1] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
            bytes[2] = (uint8_t)(0x80 | (cp & 0x3F));
            count = 3;
        } else {
            bytes[0] = (uint8_t)(0xF0 | (cp >> 18));
            bytes[1] = (uint8_t)(0x80 | ((cp >> 12) & 0x3F));
            bytes[2] = (uint8_t)(0x80 | ((cp >> 6) & 0x3F));
            bytes[3] = (uint8_t)(0x80 | (cp & 0x3F));
            count = 4;
        }
        if (out) {
            // A character is never cut in the middle at the end of a short buffer.
            if (written + count > capacity) break;
            memcpy(out + written, bytes, (size_t)count);
        }
        written += count;
        if (written > INT32_MAX) return -1;
    }
    return (int32_t)written;
}

uint32_t LastError() { return t_lastError; }

void SetLastError(uint32_t error) { t_lastError = error; }

// ------------------------------------------------------------------ files

// POSIX has no share modes: the share bits are taken and not enforced.
intptr_t OpenFile(const IMG_WCHAR* path, uint32_t creation, uint32_t access, uint32_t share,
                  uint32_t attributes) {
    int flags = O_CLOEXEC;
    switch (access & DRWF_ACCESS_READ_WRITE) {
    case DRWF_ACCESS_WRITE: flags |= O_WRONLY; break;
    case DRWF_ACCESS_READ_WRITE: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
    }
    bool writes = (access & DRWF_ACCESS_WRITE) != 0;
    switch (creation) {
    case DRWF_CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case DRWF_CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case DRWF_OPEN_EXISTING: break;
    case DRWF_OPEN_ALWAYS: flags |= O_CREAT; break;
    case DRWF_TRUNCATE_EXISTING:
        // Truncation needs write access, as on Windows.
        if (!writes) {
            t_lastError = kErrInvalidParameter;
            return -1;
        }
        flags |= O_TRUNC;
        break;
    default: t_lastError = kErrInvalidParameter; return -1;
    }
    NarrowPath name(path);
    if (!name.get()) return -1;
    // A read-only attribute makes the new file read-only for everyone.
    mode_t mode = (attributes & DRWF_ATTR_READONLY) ? 0444 : 0666;
    int fd;
    do {
        fd = open(name.get(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetErrorForPath(name.get());
        return -1;
    }
    // Folders open for reading on POSIX; the Windows file calls refuse them.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        close(fd);
        t_lastError = kErrAccessDenied;
        return -1;
    }
    return fd;
}

intptr_t OpenSwapFile(const IMG_WCHAR* path) {
    return OpenFile(path, DRWF_OPEN_ALWAYS, DRWF_ACCESS_READ_WRITE, DRWF_SHARE_NONE, DRWF_ATTR_NORMAL);
}

bool ReleaseSwapFileName(const IMG_WCHAR* path) { return DeletePath(path); }

void CloseFile(intptr_t file) {
    if (file >= 0) close((int)file);
}

int64_t ReadAt(intptr_t file, void* buffer, uint64_t size, uint64_t offset) {
    if (file < 0) {
        t_lastError = kErrInvalidHandle;
        return -1;
    }
    uint8_t* p = (uint8_t*)buffer;
    uint64_t done = 0;
    while (done < size) {
        uint64_t at;
        if (!MKAddSize(offset, done, &at) || at > (uint64_t)INT64_MAX) break;
        size_t chunk = (size_t)((size - done) > (1u << 30) ? (1u << 30) : (size - done));
        ssize_t n = pread((int)file, p + done, chunk, (off_t)at);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetFromErrno();
            return -1;
        }
        if (n == 0) break;  // end of file
        done += (uint64_t)n;
    }
    return (int64_t)done;
}

int64_t WriteAt(intptr_t file, const void* buffer, uint64_t size, uint64_t offset) {
    if (file < 0) {
        t_lastError = kErrInvalidHandle;
        return -1;
    }
    const uint8_t* p = (const uint8_t*)buffer;
    uint64_t done = 0;
    while (done < size) {
        uint64_t at;
        if (!MKAddSize(offset, done, &at) || at > (uint64_t)INT64_MAX) {
            t_lastError = kErrInvalidParameter;
            return -1;
        }
        size_t chunk = (size_t)((size - done) > (1u << 30) ? (1u << 30) : (size - done));
        ssize_t n = pwrite((int)file, p + done, chunk, (off_t)at);
        if (n < 0) {
            if (errno == EINTR) continue;
            SetFromErrno();
            return -1;
        }
        if (n == 0) {
            t_lastError = kErrDiskFull;
            return -1;
        }
        done += (uint64_t)n;
    }
    return (int64_t)done;
}

int64_t FileSize(intptr_t file) {
    struct stat st;
    if (file < 0) {
        t_lastError = kErrInvalidHandle;
        return -1;
    }
    if (fstat((int)file, &st) != 0) {
        SetFromErrno();
        return -1;
    }
    return (int64_t)st.st_size;
}

namespace {

// Whether the file lives in memory (tmpfs, ramfs): its pages are allocated as it is written.
bool InMemoryFileSystem(int file) {
#ifdef __linux__
    constexpr unsigned long kTmpfsMagic = 0x01021994, kRamfsMagic = 0x858458f6;
    struct statfs fs;
    if (fstatfs(file, &fs) != 0) return false;
    return (unsigned long)fs.f_type == kTmpfsMagic || (unsigned long)fs.f_type == kRamfsMagic;
#else
    (void)file;
    return false;
#endif
}

}  // namespace

bool SetFileSize(intptr_t file, uint64_t size, FileGrowth growth) {
    if (file < 0) {
        t_lastError = kErrInvalidHandle;
        return false;
    }
    if (size > (uint64_t)INT64_MAX) {
        t_lastError = kErrInvalidParameter;
        return false;
    }
    // Growing reserves the blocks, as SetEndOfFile does on Windows: a sparse file on a full
    // disk would fail much later, inside a write through a mapping, with SIGBUS. Bytes that
    // will be written are reserved on a disk too, where one extent made now is cheaper than
    // the writes' delayed allocation (and spares ext4 the flush on close of a file truncated
    // and written again), but not in memory, where it is the writes' own page allocation twice.
    struct stat st;
    if (fstat((int)file, &st) == 0 && (uint64_t)st.st_size < size &&
        (growth == FileGrowth::Mapped || !InMemoryFileSystem((int)file))) {
        int r;
        do {
            r = fallocate((int)file, 0, st.st_size, (off_t)(size - (uint64_t)st.st_size));
        } while (r != 0 && errno == EINTR);
        if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
            SetFromErrno();
            return false;
        }
    }
    int r;
    do {
        r = ftruncate((int)file, (off_t)size);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        SetFromErrno();
        return false;
    }
    return true;
}

bool DeletePath(const IMG_WCHAR* path) {
    NarrowPath name(path);
    if (!name.get()) return false;
    if (unlink(name.get()) != 0) {
        SetErrorForPath(name.get());
        return false;
    }
    return true;
}

bool IsFolder(const IMG_WCHAR* path, int32_t length) {
    if (!path || length == 0) {
        t_lastError = kErrPathNotFound;
        return false;
    }
    NarrowPath name(path, length);
    if (!name.get()) return false;
    if (!name.get()[0]) {
        t_lastError = kErrPathNotFound;
        return false;
    }
    struct stat st;
    if (stat(name.get(), &st) != 0) {
        // A missing folder is a missing path, whichever part of it is missing.
        t_lastError = errno == ENOENT ? kErrPathNotFound : MapErrno(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        t_lastError = kErrDirectory;
        return false;
    }
    return true;
}

bool IsAbsolutePath(const IMG_WCHAR* path) { return path && path[0] == (IMG_WCHAR)'/'; }

bool TempFolder(DStringW& folder) {
    const char* dir = getenv("TMPDIR");
    if (!dir || !dir[0] || NarrowToWide(dir, -1, nullptr, 0) < 0) dir = "/tmp";
    if (!AssignNarrow(folder, dir, strlen(dir))) return false;
    if (folder.Length() == 0 || folder.m_text[folder.Length() - 1] != (IMG_WCHAR)'/') {
        if (!folder.Append((IMG_WCHAR)'/')) {
            t_lastError = kErrNotEnoughMemory;
            return false;
        }
    }
    return true;
}

bool CreateUniqueFile(const IMG_WCHAR* folder, const char* prefix, DStringW& name) {
    if (!folder) {
        t_lastError = kErrInvalidParameter;
        return false;
    }
    // The name shape of GetTempFileNameW: up to three characters of prefix, a hexadecimal
    // number of at most four digits and ".TMP".
    DStringW base;
    if (!base.Copy(folder)) {
        t_lastError = kErrNotEnoughMemory;
        return false;
    }
    if (base.Length() > 0 && base.m_text[base.Length() - 1] != (IMG_WCHAR)'/' &&
        !base.Append((IMG_WCHAR)'/')) {
        t_lastError = kErrNotEnoughMemory;
        return false;
    }
    if (prefix) {
        // Three characters, not bytes: a character of several UTF-8 bytes stays whole.
        size_t n = 0;
        for (int chars = 0; prefix[n]; ++n) {
            if (((uint8_t)prefix[n] & 0xC0) != 0x80 && ++chars > 3) break;
        }
        if (n && NarrowToWide(prefix, (int32_t)n, nullptr, 0) < 0) {
            t_lastError = kErrInvalidName;
            return false;
        }
        if (n && !base.AppendNarrow(prefix, (int32_t)n)) {
            t_lastError = kErrNotEnoughMemory;
            return false;
        }
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint32_t start = ((uint32_t)getpid() * 2654435761u) ^ (uint32_t)now.tv_nsec ^
                     (uint32_t)now.tv_sec;
    for (uint32_t attempt = 0; attempt < 0x10000; ++attempt) {
        uint32_t number = (start + attempt) & 0xFFFF;
        if (number == 0) continue;  // 0 asks GetTempFileNameW for a number; it never names one
        char text[16];
        static const char kHex[] = "0123456789ABCDEF";
        int k = 0;
        char digits[4];
        do {
            digits[k++] = kHex[number & 0xF];
            number >>= 4;
        } while (number);
        int t = 0;
        while (k) text[t++] = digits[--k];
        memcpy(text + t, ".TMP", 5);
        DStringW candidate;
        if (!candidate.Copy(base) || !AppendAscii(candidate, text)) {
            t_lastError = kErrNotEnoughMemory;
            return false;
        }
        NarrowPath path(candidate.c_str());
        if (!path.get()) return false;
        int fd = open(path.get(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            if (!name.Copy(candidate)) {
                unlink(path.get());
                t_lastError = kErrNotEnoughMemory;
                return false;
            }
            return true;
        }
        if (errno == EEXIST || errno == EINTR) continue;
        SetErrorForPath(path.get());
        return false;
    }
    t_lastError = kErrFileExists;
    return false;
}

// ------------------------------------------------------------------ mappings

uint64_t MapGranularity() {
    long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? (uint64_t)page : 4096u;
}

intptr_t CreateMapping(intptr_t file, uint64_t size) {
    // mmap needs no mapping object; a nonzero value stands for one.
    if (file < 0) {
        t_lastError = kErrInvalidHandle;
        return 0;
    }
    return 1;
}

void CloseMapping(intptr_t mapping) {}

uint8_t* MapView(intptr_t file, intptr_t mapping, uint64_t offset, uint64_t size) {
    if (file < 0 || size == 0 || size > (uint64_t)SIZE_MAX || offset > (uint64_t)INT64_MAX ||
        offset % MapGranularity() != 0) {
        t_lastError = file < 0 ? kErrInvalidHandle : kErrInvalidParameter;
        return nullptr;
    }
    void* view = mmap(nullptr, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, (int)file,
                      (off_t)offset);
    if (view == MAP_FAILED) {
        SetFromErrno();
        return nullptr;
    }
    return (uint8_t*)view;
}

void UnmapView(uint8_t* view, uint64_t size) {
    if (view && size) munmap(view, (size_t)size);
}

uint8_t* MapViewAt(intptr_t file, intptr_t mapping, uint64_t offset, uint64_t size, uint8_t* at) {
    if (file < 0 || !at || size == 0 || size > (uint64_t)SIZE_MAX || offset > (uint64_t)INT64_MAX ||
        offset % MapGranularity() != 0 || (uintptr_t)at % MapGranularity() != 0) {
        t_lastError = file < 0 ? kErrInvalidHandle : kErrInvalidParameter;
        return nullptr;
    }
    void* view = mmap(at, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, (int)file, (off_t)offset);
    if (view == MAP_FAILED) {
        SetFromErrno();
        return nullptr;
    }
    return (uint8_t*)view;
}

bool FileIoSeesMappings() { return true; }

// ------------------------------------------------------------------ memory

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

size_t RoundUp(size_t size, size_t unit) { return (size + unit - 1) / unit * unit; }

}  // namespace

void* ReserveMemory(size_t size) {
    const size_t page = (size_t)MapGranularity();
    if (size == 0 || size > SIZE_MAX - kHugePage - page) {
        t_lastError = kErrNotEnoughMemory;
        return nullptr;
    }
    size = RoundUp(size, page);
    // Below one huge page the alignment buys nothing.
    const size_t slack = size >= kHugePage ? kHugePage - page : 0;
    void* raw = mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        SetFromErrno();
        return nullptr;
    }
    uint8_t* block = (uint8_t*)raw;
    if (slack) {
        // The block starts on a huge-page boundary; the mapping around it goes back at once.
        uint8_t* aligned = (uint8_t*)RoundUp((uintptr_t)block, kHugePage);
        const size_t head = (size_t)(aligned - block), tail = slack - head;
        if (head) munmap(block, head);
        if (tail) munmap(aligned + size, tail);
        block = aligned;
#ifdef MADV_HUGEPAGE
        (void)madvise(block, size, MADV_HUGEPAGE);  // a refusal leaves ordinary pages
#endif
    }
    return block;
}

void ReleaseMemory(void* block, size_t size) {
    if (block && size) munmap(block, RoundUp(size, (size_t)MapGranularity()));
}

void AdviseHugePages(void* block, size_t size) {
#ifdef MADV_HUGEPAGE
    const uintptr_t begin = RoundUp((uintptr_t)block, kHugePage);
    const uintptr_t end = ((uintptr_t)block + size) / kHugePage * kHugePage;
    if (end > begin) (void)madvise((void*)begin, end - begin, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

// ------------------------------------------------------------------ code memory

namespace {

std::atomic<int64_t> g_codeMappings{0};
std::atomic<int> g_codeFault{0};

}  // namespace

CodeMemoryFault SetCodeMemoryFault(CodeMemoryFault fault) {
    return CodeMemoryFault(g_codeFault.exchange(int(fault)));
}

int64_t LiveCodeMappings() { return g_codeMappings.load(); }

uint8_t* MapCodeMemory(size_t size) {
    if (size == 0 || g_codeFault.load() == int(CodeMemoryFault::Map)) {
        t_lastError = kErrNotEnoughMemory;
        return nullptr;
    }
    void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        SetFromErrno();
        return nullptr;
    }
    ++g_codeMappings;
    return (uint8_t*)block;
}

bool SealCodeMemory(uint8_t* block, size_t size) {
    if (g_codeFault.load() == int(CodeMemoryFault::Seal)) {
        t_lastError = kErrAccessDenied;
        return false;
    }
    if (mprotect(block, size, PROT_READ | PROT_EXEC) != 0) {
        SetFromErrno();
        return false;
    }
    return true;
}

void ReleaseCodeMemory(uint8_t* block, size_t size) {
    if (!block) return;
    munmap(block, size);
    --g_codeMappings;
}

// ------------------------------------------------------------------ probes

namespace {

// The protections of the mappings that cover [begin, last], from /proc/self/maps: true when
// they cover it without a gap and every one of them has `need` ('r' or 'w') set.
bool MappingsAllow(uintptr_t begin, uintptr_t last, char need) {
    int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    size_t used = 0;
    uintptr_t covered = begin;  // everything below this is known to be allowed
    bool ok = false, done = false;
    while (!done) {
        ssize_t n = read(fd, buffer + used, sizeof(buffer) - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        used += (size_t)n;
        size_t lineStart = 0;
        for (;;) {
            char* nl = (char*)memchr(buffer + lineStart, '\n', used - lineStart);
            if (!nl) break;
            *nl = 0;
            // "start-end perms offset dev inode path"
            char* p = buffer + lineStart;
            char* stop;
            unsigned long long lo = strtoull(p, &stop, 16);
            unsigned long long hi = (*stop == '-') ? strtoull(stop + 1, &stop, 16) : 0;
            const char* perms = stop + (*stop == ' ' ? 1 : 0);
            lineStart = (size_t)(nl - buffer) + 1;
            if (hi <= covered) continue;  // below the part still to check
            if (lo > covered) {           // a gap: unmapped memory
                done = true;
                break;
            }
            bool allowed = need == 'r' ? perms[0] == 'r' : perms[1] == 'w';
            if (!allowed) {
                done = true;
                break;
            }
            covered = (uintptr_t)hi;
            if (covered > last) {
                ok = true;
                done = true;
                break;
            }
        }
        memmove(buffer, buffer + lineStart, used - lineStart);
        used -= lineStart;
        if (used == sizeof(buffer)) break;  // a line longer than the buffer: give up safely
    }
    close(fd);
    return ok;
}

}  // namespace

bool CanRead(const void* address, size_t size) {
    if (size == 0) return true;
    uintptr_t begin = (uintptr_t)address, last;
    if (__builtin_add_overflow(begin, size - 1, &last)) return false;
    // The kernel reads one byte of every page for us and answers EFAULT instead of faulting;
    // readability is a property of whole pages, so one byte per page says it all.
    uintptr_t page = (uintptr_t)MapGranularity();
    char sink[64];
    struct iovec local[64], remote[64];
    uintptr_t at = begin;
    const pid_t self = getpid();
    for (;;) {
        int count = 0;
        while (count < 64) {
            remote[count].iov_base = (void*)at;
            remote[count].iov_len = 1;
            local[count].iov_base = &sink[count];
            local[count].iov_len = 1;
            ++count;
            uintptr_t next = (at & ~(page - 1)) + page;
            if (next == 0 || next > last) {
                at = 0;
                break;
            }
            at = next;
        }
        ssize_t n = process_vm_readv(self, local, (unsigned long)count, remote,
                                     (unsigned long)count, 0);
        if (n < 0 && errno != EFAULT) {
            // Refused by a sandbox: fall back on the protections the kernel lists.
            return MappingsAllow(begin, last, 'r');
        }
        if (n != count) return false;
        if (at == 0) return true;
    }
}

bool CanWrite(void* address, size_t size) {
    if (size == 0) return true;
    uintptr_t begin = (uintptr_t)address, last;
    if (__builtin_add_overflow(begin, size - 1, &last)) return false;
    return MappingsAllow(begin, last, 'w');
}

// ------------------------------------------------------------------ modules

void* LoadModule(const IMG_WCHAR* fullPath) {
    if (!IsAbsolutePath(fullPath)) {
        t_lastError = kErrModNotFound;
        return nullptr;
    }
    NarrowPath name(fullPath);
    if (!name.get()) return nullptr;
    void* module = dlopen(name.get(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // Windows tells a missing module from one that is there but not loadable.
        t_lastError = access(name.get(), F_OK) == 0 ? kErrBadExeFormat : kErrModNotFound;
    }
    return module;
}

void* ModuleSymbol(void* module, const char* name) {
    if (!module || !name) {
        t_lastError = kErrInvalidHandle;
        return nullptr;
    }
    void* symbol = dlsym(module, name);
    if (!symbol) t_lastError = kErrProcNotFound;
    return symbol;
}

void FreeModule(void* module) {
    if (module) dlclose(module);
}

bool ModuleFolderOf(const void* address, DStringW& folder) {
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname) {
        t_lastError = kErrModNotFound;
        return false;
    }
    // The main program may be listed under an empty or relative name: ask the kernel then.
    char path[PATH_MAX + 1];
    if (!info.dli_fname[0] || !realpath(info.dli_fname, path)) {
        ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
        if (n <= 0) {
            t_lastError = kErrModNotFound;
            return false;
        }
        path[n] = 0;
    }
    const char* slash = strrchr(path, '/');
    if (!slash) {
        t_lastError = kErrModNotFound;
        return false;
    }
    return AssignNarrow(folder, path, (size_t)(slash - path) + 1);
}

namespace {

// '*' matches any run of characters; everything else matches itself.
bool MatchPattern(const char* name, const char* pattern) {
    if (!*pattern) return !*name;
    if (*pattern == '*') {
        for (const char* n = name;; ++n) {
            if (MatchPattern(n, pattern + 1)) return true;
            if (!*n) return false;
        }
    }
    return *name == *pattern && MatchPattern(name + 1, pattern + 1);
}

}  // namespace

bool ListFolder(const IMG_WCHAR* folder, const IMG_WCHAR* pattern,
                bool (*fn)(const IMG_WCHAR* name, bool isFolder, void* context), void* context) {
    NarrowPath dirName(folder), narrowPattern(pattern);
    if (!dirName.get() || !narrowPattern.get() || !fn) return false;
    DIR* dir = opendir(dirName.get());
    if (!dir) {
        t_lastError = kErrPathNotFound;
        return false;
    }
    while (struct dirent* entry = readdir(dir)) {
        if (!MatchPattern(entry->d_name, narrowPattern.get())) continue;
        struct stat info;
        bool isFolder = fstatat(dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        DStringW name;
        if (!AssignNarrow(name, entry->d_name, strlen(entry->d_name))) continue;
        if (!fn(name.c_str(), isFolder, context)) break;
    }
    closedir(dir);
    return true;
}

// ------------------------------------------------------------------ process

void AtProcessExit(void (*fn)()) {
    if (fn) atexit(fn);
}

uint32_t ProcessId() { return (uint32_t)getpid(); }

void ReleaseDeviceObjects(void*, void*, void*) {}

}  // namespace vlmplat
