// win32.cpp: the operating-system layer on Windows. Narrow text is the ANSI code page; every
// file name reaches the system through the wide functions.
#include "platform/platform.h"

#include <windows.h>

#include <atomic>

#include <stdlib.h>
#include <string.h>

namespace vlmplat {

namespace {

// Wraps Win32 calls for text conversion, files, mappings, memory, code pages, folders, modules and
// GDI clean-up behind plain integers and pointers. Failure shows in the return value, usually with
// the reason in the thread's last error: a file handle is -1 when invalid, while mappings and
// pointers are null. Reads and writes carry their own offsets, so they share no file position.
// Code memory is mapped writable, sealed to executable and then released, with a process-wide
// atomic counter and fault switch beside it. Text with an explicit length is terminated in a
// helper class before it serves as a path.
template <typename T>
int32_t TextLength(const T* text, int32_t length) {
    // A negative length marks terminated text. The count leaves the terminator out, so the
    // conversions below neither count nor write one.
    if (length >= 0) return length;
    int32_t n = 0;
    while (text[n]) ++n;
    return n;
}

// A terminated copy of the first length characters of a wide text (length -1: all of it).
class WidePath {
public:
    WidePath(const IMG_WCHAR* text, int32_t length) {
        // Terminated text is borrowed, not copied, so it must outlive this object.
        if (length < 0) {
            m_text = text;
            return;
        }
        size_t n = (size_t)length;
        // The strict comparison leaves room for the terminator: 260 characters fit the 261-element
        // array, while 261 go to the heap.
        IMG_WCHAR* out = n < sizeof(m_local) / sizeof(m_local[0])
                             ? m_local
                             : (IMG_WCHAR*)MKallocI((n + 1) * sizeof(IMG_WCHAR), 0);
        if (!out) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            // m_text stays null here, and a null get() is how the caller learns that the copy
            // failed.
            return;
        }
        if (out != m_local) m_heap = out;
        memcpy(out, text, n * sizeof(IMG_WCHAR));
        out[n] = 0;
        m_text = out;
    }
    ~WidePath() { MKfree(m_heap); }
    // A copied object would hold an m_text pointing into the other object's m_local, and both
    // destructors would free the same m_heap.
    WidePath(const WidePath&) = delete;
    WidePath& operator=(const WidePath&) = delete;
    const IMG_WCHAR* get() const { return m_text; }

private:
    IMG_WCHAR m_local[MAX_PATH + 1];
    // Set only when the text did not fit m_local; borrowed text and local copies leave it null.
    IMG_WCHAR* m_heap = nullptr;
    const IMG_WCHAR* m_text = nullptr;
};

}  // namespace

// Returns the number of wide characters written, or the number needed when out is null. Null or
// empty text gives 0, and bytes that are invalid in the code page give -1. The result is not
// terminated, so the caller adds the zero and must leave room for it.
int32_t NarrowToWide(const char* text, int32_t length, IMG_WCHAR* out, int32_t capacity) {
    if (!text) return 0;
    int32_t n = TextLength(text, length);
    if (n == 0) return 0;
    int32_t need = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, n, nullptr, 0);
    if (need <= 0) return -1;
    if (!out) return need;
    if (capacity <= 0) return 0;
    if (need <= capacity)
        return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, n, out, capacity);
    // The system converts all or nothing; a short buffer takes the leading part.
    IMG_WCHAR* all = (IMG_WCHAR*)MKallocI((size_t)need * sizeof(IMG_WCHAR), 0);
    if (!all) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, n, all, need);
    int32_t take = capacity;
    // With capacity 3 and the units a, b, high, low, the third unit is a high surrogate, so take
    // drops to 2 and the pair is left out as a whole.
    if (take > 0 && all[take - 1] >= 0xD800 && all[take - 1] <= 0xDBFF) --take;  // keep pairs whole
    memcpy(out, all, (size_t)take * sizeof(IMG_WCHAR));
    MKfree(all);
    return take;
}

// Mirrors NarrowToWide: a null out asks for the size, a short buffer gets the leading part, and no
// terminator is written. Here a character the code page lacks is replaced by the system's default
// instead of failing the call.
int32_t WideToNarrow(const IMG_WCHAR* text, int32_t length, char* out, int32_t capacity) {
    if (!text) return 0;
    int32_t n = TextLength(text, length);
    if (n == 0) return 0;
    int32_t need = WideCharToMultiByte(CP_ACP, 0, text, n, nullptr, 0, nullptr, nullptr);
    if (need <= 0) return -1;
    if (!out) return need;
    if (capacity <= 0) return 0;
    if (need <= capacity)
        return WideCharToMultiByte(CP_ACP, 0, text, n, out, capacity, nullptr, nullptr);
    char* all = (char*)MKallocI((size_t)need, 0);
    if (!all) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    WideCharToMultiByte(CP_ACP, 0, text, n, all, need, nullptr, nullptr);
    // Never end on the first byte of a two-byte character.
    int32_t take = 0;
    // Lead bytes can only be told apart by walking from the start, because a trail byte may have
    // the same value as a lead byte. With characters of 1, 2 and 2 bytes and capacity 4, take goes
    // 1, 3 and stops, since 3 + 2 exceeds 4.
    while (take < capacity) {
        int32_t width = IsDBCSLeadByte((BYTE)all[take]) ? 2 : 1;
        if (take + width > capacity) break;
        take += width;
    }
    memcpy(out, all, (size_t)take);
    MKfree(all);
    return take;
}

uint32_t LastError() { return GetLastError(); }

// The leading :: is required: inside this namespace the plain name finds this wrapper, which would
// then call itself.
void SetLastError(uint32_t error) { ::SetLastError(error); }

// ------------------------------------------------------------------ files

// The open modes go to the system as they are.
static_assert(DRWF_CREATE_NEW == CREATE_NEW && DRWF_CREATE_ALWAYS == CREATE_ALWAYS &&
                  DRWF_OPEN_EXISTING == OPEN_EXISTING && DRWF_OPEN_ALWAYS == OPEN_ALWAYS &&
                  DRWF_TRUNCATE_EXISTING == TRUNCATE_EXISTING,
              "creation dispositions");
// OpenFile masks the share bits with the system's constants and passes them on untranslated, so
// the values have to match.
static_assert(DRWF_SHARE_READ == FILE_SHARE_READ && DRWF_SHARE_WRITE == FILE_SHARE_WRITE &&
                  DRWF_SHARE_DELETE == FILE_SHARE_DELETE,
              "share bits");
static_assert(DRWF_ATTR_READONLY == FILE_ATTRIBUTE_READONLY && DRWF_ATTR_NORMAL == FILE_ATTRIBUTE_NORMAL,
              "attributes");

// Returns the system handle as an integer, or -1. The caller owns it and gives it back through
// CloseFile. A file meant for CreateMapping needs both read and write access, because the mapping
// is made read-write.
intptr_t OpenFile(const IMG_WCHAR* path, uint32_t creation, uint32_t access, uint32_t share,
                  uint32_t attributes) {
    // The range test works because the five dispositions are consecutive, from CREATE_NEW to
    // TRUNCATE_EXISTING.
    if (!path || creation < CREATE_NEW || creation > TRUNCATE_EXISTING) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // Access bits are translated one by one, unlike the modes and share bits. With neither bit
    // set, the file opens for querying its attributes only.
    DWORD desired = 0;
    if (access & DRWF_ACCESS_READ) desired |= GENERIC_READ;
    if (access & DRWF_ACCESS_WRITE) desired |= GENERIC_WRITE;
    DWORD shareMode = share & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    DWORD flags = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
    HANDLE h = CreateFileW(path, desired, shareMode, nullptr, creation, flags, nullptr);
    return h == INVALID_HANDLE_VALUE ? -1 : (intptr_t)h;
}

// Full sharing, delete included, is needed for the path to be opened again while this handle
// lives: a file marked delete-on-close refuses later opens that do not share deletion.
intptr_t OpenSwapFile(const IMG_WCHAR* path) {
    if (!path) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    // Deleted by the system when the last handle (the mapping's included) goes, so a swap file
    // does not outlive a process that dies without cleaning up.
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                           nullptr);
    return h == INVALID_HANDLE_VALUE ? -1 : (intptr_t)h;
}

void CloseFile(intptr_t file) {
    if (file != -1) CloseHandle((HANDLE)file);
}

// Returns the bytes read, which is less than size when the file ends first and 0 when offset is at
// or past the end. An error returns -1 even if earlier chunks succeeded, so buffer may then be
// partly filled.
int64_t ReadAt(intptr_t file, void* buffer, uint64_t size, uint64_t offset) {
    if (file == -1) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    uint8_t* p = (uint8_t*)buffer;
    uint64_t done = 0;
    while (done < size) {
        uint64_t at;
        // An offset that overflows or passes the signed 64-bit range is treated like the end of
        // the file; WriteAt makes the same case an error.
        if (!MKAddSize(offset, done, &at) || at > (uint64_t)INT64_MAX) break;
        // ReadFile takes a 32-bit count, so large requests go in pieces of at most 1 GiB: 2.5 GiB
        // takes at least three calls, of 1, 1 and 0.5 GiB.
        DWORD chunk = (DWORD)((size - done) > (1u << 30) ? (1u << 30) : (size - done));
        OVERLAPPED where = {};
        where.Offset = (DWORD)at;
        where.OffsetHigh = (DWORD)(at >> 32);
        DWORD got = 0;
        if (!ReadFile((HANDLE)file, p + done, chunk, &got, &where)) {
            // A read that names its offset reports the end of the file as this error, so it must
            // not count as a failure.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return (int64_t)done;
}

// Writes everything or returns -1; there is no short count as in ReadAt. After a failure, earlier
// chunks may already be in the file.
int64_t WriteAt(intptr_t file, const void* buffer, uint64_t size, uint64_t offset) {
    if (file == -1) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    const uint8_t* p = (const uint8_t*)buffer;
    uint64_t done = 0;
    while (done < size) {
        uint64_t at;
        if (!MKAddSize(offset, done, &at) || at > (uint64_t)INT64_MAX) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return -1;
        }
        DWORD chunk = (DWORD)((size - done) > (1u << 30) ? (1u << 30) : (size - done));
        OVERLAPPED where = {};
        where.Offset = (DWORD)at;
        where.OffsetHigh = (DWORD)(at >> 32);
        DWORD put = 0;
        if (!WriteFile((HANDLE)file, p + done, chunk, &put, &where)) return -1;
        // A successful call that wrote nothing would make this loop run forever, so it is turned
        // into an error.
        if (put == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            return -1;
        }
        done += put;
    }
    return (int64_t)done;
}

int64_t FileSize(intptr_t file) {
    LARGE_INTEGER size;
    if (file == -1) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    if (!GetFileSizeEx((HANDLE)file, &size)) return -1;
    return (int64_t)size.QuadPart;
}

// SetEndOfFile reserves what the file grows by whatever it is for.
bool SetFileSize(intptr_t file, uint64_t size, FileGrowth) {
    if (file == -1) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (size > (uint64_t)INT64_MAX) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Reads and writes name their offsets, so moving the file pointer here disturbs nothing.
    LARGE_INTEGER to;
    to.QuadPart = (LONGLONG)size;
    if (!SetFilePointerEx((HANDLE)file, to, nullptr, FILE_BEGIN)) return false;
    return SetEndOfFile((HANDLE)file) != 0;
}

// Does nothing here: a file from OpenSwapFile loses its name through delete-on-close.
bool ReleaseSwapFileName(const IMG_WCHAR*) { return false; }

bool DeletePath(const IMG_WCHAR* path) {
    if (!path) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return DeleteFileW(path) != 0;
}

// A path with an explicit length need not be terminated, so a folder can be tested as the front
// part of a longer path. An existing file gives false with ERROR_DIRECTORY, which differs from the
// error for a missing name.
bool IsFolder(const IMG_WCHAR* path, int32_t length) {
    // The length is tested before path[0], so an empty unterminated range is never read.
    if (!path || length == 0 || !path[0]) {
        ::SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    WidePath name(path, length);
    if (!name.get()) return false;
    DWORD attributes = GetFileAttributesW(name.get());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        ::SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return true;
}

bool IsAbsolutePath(const IMG_WCHAR* path) {
    if (!path) return false;
    // "\\server\share\..." and "\\?\..." name their root; so does "X:\...". "X:name" and
    // "\name" depend on the current drive and folder and are not full paths.
    if ((path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/'))
        return true;
    bool letter = (path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z');
    return letter && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

// On success the folder ends in a backslash, so a file name can be appended directly.
bool TempFolder(DStringW& folder) {
    IMG_WCHAR local[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, local);
    if (n == 0) return false;
    // On success the system returns the length without the terminator; for a short buffer it
    // returns the size needed with it. In a 262-character buffer, up to 261 therefore means the
    // path fitted.
    if (n <= MAX_PATH + 1) {
        if (!folder.Copy(local, (int32_t)n)) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
    } else {
        IMG_WCHAR* big = (IMG_WCHAR*)MKallocI((size_t)n * sizeof(IMG_WCHAR), 0);
        if (!big) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        DWORD m = GetTempPathW(n, big);
        // The setting may change between the two calls. A result of n or more means the path no
        // longer fits, and big must not be read as text.
        bool ok = m > 0 && m < n && folder.Copy(big, (int32_t)m);
        MKfree(big);
        if (!ok) return false;
    }
    if (folder.Length() == 0 || folder.m_text[folder.Length() - 1] != L'\\') {
        if (!folder.Append((IMG_WCHAR)L'\\')) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
    }
    return true;
}

// Creates an empty file, not just a name, so the name is already taken when this returns. The
// caller deletes the file when done.
bool CreateUniqueFile(const IMG_WCHAR* folder, const char* prefix, DStringW& name) {
    if (!folder) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    IMG_WCHAR widePrefix[8] = {};
    if (prefix) {
        int32_t n = 0;
        while (prefix[n] && n < 3) ++n;
        int32_t got = n ? NarrowToWide(prefix, n, widePrefix, 7) : 0;
        if (got < 0) {
            ::SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        widePrefix[got] = 0;
    }
    IMG_WCHAR result[MAX_PATH + 1];
    // The zero asks the system to pick a number and create the file, which is why a failed copy of
    // the name must delete it again.
    if (!GetTempFileNameW(folder, widePrefix, 0, result)) return false;
    if (!name.Copy(result)) {
        // The deletion comes before the error is set, since DeleteFileW may change the last error
        // itself.
        DeleteFileW(result);
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ mappings

uint64_t MapGranularity() {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwAllocationGranularity ? info.dwAllocationGranularity : 0x10000u;
}

// Failure is 0 here, not -1 as for files. A size beyond the end of the file makes the file grow,
// and size 0 means the file's current length. The size is passed in halves: 0x120000000 becomes
// high 1 and low 0x20000000.
intptr_t CreateMapping(intptr_t file, uint64_t size) {
    if (file == -1) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    HANDLE m = CreateFileMappingW((HANDLE)file, nullptr, PAGE_READWRITE, (DWORD)(size >> 32),
                                  (DWORD)size, nullptr);
    return (intptr_t)m;  // null on failure
}

void CloseMapping(intptr_t mapping) {
    if (mapping) CloseHandle((HANDLE)mapping);
}

// The view is readable and writable and reaches memory only through the mapping; file is not used.
// The size check against SIZE_MAX matters in 32-bit builds, where the cast to SIZE_T would
// otherwise cut the size.
uint8_t* MapView(intptr_t file, intptr_t mapping, uint64_t offset, uint64_t size) {
    if (!mapping || size == 0 || size > (uint64_t)SIZE_MAX) {
        ::SetLastError(mapping ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* view = MapViewOfFile((HANDLE)mapping, FILE_MAP_READ | FILE_MAP_WRITE,
                               (DWORD)(offset >> 32), (DWORD)offset, (SIZE_T)size);
    return (uint8_t*)view;
}

void UnmapView(uint8_t* view, uint64_t size) {
    // The system finds the extent from the base address, so view must be exactly what MapView
    // returned, not a pointer into it.
    if (view) UnmapViewOfFile(view);
}

// A view cannot take the place of memory that is still allocated.
uint8_t* MapViewAt(intptr_t, intptr_t, uint64_t, uint64_t, uint8_t*) {
    ::SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
}

// Windows does not promise that ReadFile and WriteFile agree with a mapped view of the same file,
// so callers must not mix the two and expect current data.
bool FileIoSeesMappings() { return false; }

// ------------------------------------------------------------------ memory

// Large pages need a privilege that ordinary accounts lack: the block takes what is granted.
void* ReserveMemory(size_t size) {
    if (size == 0) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Pages are committed as well as reserved, so the whole block is usable at once and starts as
    // zeros.
    return VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

void ReleaseMemory(void* block, size_t size) {
    // MEM_RELEASE demands a size of 0 and the original base address; passing the real size would
    // make the call fail.
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}

void AdviseHugePages(void*, size_t) {}  // large pages need a privilege: ordinary pages it is

// ------------------------------------------------------------------ code memory

namespace {

// Blocks obtained from MapCodeMemory and not yet given to ReleaseCodeMemory. Other allocations are
// not counted.
std::atomic<int64_t> g_codeMappings{0};
// Holds a CodeMemoryFault as an int. Map makes MapCodeMemory fail and Seal makes SealCodeMemory
// fail, without asking the system.
std::atomic<int> g_codeFault{0};

}  // namespace

// Returns the earlier setting from one atomic exchange, so a caller can put it back afterwards.
// The setting applies to all threads.
CodeMemoryFault SetCodeMemoryFault(CodeMemoryFault fault) {
    return CodeMemoryFault(g_codeFault.exchange(int(fault)));
}

int64_t LiveCodeMappings() { return g_codeMappings.load(); }

// The block starts writable but not executable: code is written first, then SealCodeMemory makes
// it runnable. The counter rises only after the allocation has succeeded.
uint8_t* MapCodeMemory(size_t size) {
    if (size == 0 || g_codeFault.load() == int(CodeMemoryFault::Map)) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    void* block = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!block) return nullptr;
    ++g_codeMappings;
    return (uint8_t*)block;
}

// After success the block can be run and read but no longer written, so all patching must come
// first. A failure leaves the block allocated and counted, and the caller still has to release it.
bool SealCodeMemory(uint8_t* block, size_t size) {
    if (g_codeFault.load() == int(CodeMemoryFault::Seal)) {
        ::SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // VirtualProtect fails without a place for the old protection, so the variable is needed
    // although its value is not used.
    DWORD before;
    if (!VirtualProtect(block, size, PAGE_EXECUTE_READ, &before)) return false;
    // The processors this runs on keep their instruction fetch coherent with stores; the system
    // asks for the flush all the same.
    FlushInstructionCache(GetCurrentProcess(), block, size);
    return true;
}

void ReleaseCodeMemory(uint8_t* block, size_t size) {
    (void)size;
    // A null block returns before the decrement, matching MapCodeMemory, which does not count a
    // failed allocation.
    if (!block) return;
    VirtualFree(block, 0, MEM_RELEASE);
    --g_codeMappings;
}

// ------------------------------------------------------------------ probes

namespace {

// Walks the regions covering the range and asks each one's protection. VirtualQuery never
// touches the memory, so guard pages stay armed and nothing can fault.
bool RegionsAllow(const void* address, size_t size, DWORD allowed) {
    // An empty range passes for every address, null included.
    if (size == 0) return true;
    uintptr_t at = (uintptr_t)address, last;
    // last is the final byte itself, so a range ending at the very top of the address space does
    // not overflow; one that would wrap is refused.
    if (__builtin_add_overflow(at, size - 1, &last)) return false;
    for (;;) {
        MEMORY_BASIC_INFORMATION info;
        if (VirtualQuery((const void*)at, &info, sizeof(info)) == 0) return false;
        // The state is tested first because the protection means something only for committed
        // pages.
        if (info.State != MEM_COMMIT) return false;
        // PAGE_GUARD is a flag added to an ordinary protection, so a guarded read-write page would
        // pass the next test if it were not refused here.
        if (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)) return false;
        if (!(info.Protect & allowed)) return false;
        uintptr_t end = (uintptr_t)info.BaseAddress + info.RegionSize;
        // For address 0x10FF0 and size 0x20, last is 0x1100F. A region ending at 0x11000 does not
        // cover it, so the walk goes on from there. An end of 0 means the region reaches the top
        // of the address space.
        if (end == 0 || end > last) return true;
        at = end;
    }
}

}  // namespace

bool CanRead(const void* address, size_t size) {
    return RegionsAllow(address, size,
                        PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY);
}

// Copy-on-write pages count as writable: a store there succeeds and gives the process its own copy
// of the page.
bool CanWrite(void* address, size_t size) {
    return RegionsAllow(address, size,
                        PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE |
                            PAGE_EXECUTE_WRITECOPY);
}

// ------------------------------------------------------------------ folders

bool ListFolder(const IMG_WCHAR* folder, const IMG_WCHAR* pattern,
                bool (*fn)(const IMG_WCHAR* name, bool isFolder, void* context), void* context) {
    if (!folder || !pattern || !fn) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // Folder and pattern are joined with nothing between them, so one must supply the separator:
    // "C:\data\" and "*.txt" give "C:\data\*.txt".
    DStringW search(folder);
    if (!search.Append(pattern)) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(search.c_str(), &data);
    // No match in an existing folder counts as success with no calls to fn. A missing folder gives
    // a different error and returns false.
    if (find == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
        // In a do loop, continue still evaluates the condition, so the search moves on past these
        // two entries.
        if (!wcscmp(data.cFileName, L".") || !wcscmp(data.cFileName, L"..")) continue;
        // The name lives in data and is overwritten by the next step, so fn must copy what it
        // keeps. Returning false from fn ends the walk early, and ListFolder still returns true.
        if (!fn(data.cFileName, (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, context)) break;
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}

// ------------------------------------------------------------------ modules

void* LoadModule(const IMG_WCHAR* fullPath) {
    if (!IsAbsolutePath(fullPath)) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // With a full path, the altered search order looks for the module's own imports in its
    // folder, never in the current one. No message box on a broken module either.
    DWORD previous = 0;
    // The mode is set for this thread only, so loads on other threads keep their own behaviour.
    BOOL quiet = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
    HMODULE module = LoadLibraryExW(fullPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (quiet) {
        // Saved before the mode is restored, so the caller sees the error from the load and not
        // one from the clean-up.
        DWORD error = GetLastError();
        SetThreadErrorMode(previous, nullptr);
        ::SetLastError(error);
    }
    return (void*)module;
}

void* ModuleSymbol(void* module, const char* name) {
    if (!module || !name) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return (void*)GetProcAddress((HMODULE)module, name);
}

void FreeModule(void* module) {
    if (module) FreeLibrary((HMODULE)module);
}

// Gives the folder of the module whose image contains address, with the trailing separator kept.
// The reference count is left alone, so nothing needs freeing, but the module must stay loaded
// during the call.
bool ModuleFolderOf(const void* address, DStringW& folder) {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            (LPCWSTR)address, &module))
        return false;
    // The name may be longer than MAX_PATH; grow until it fits.
    DWORD capacity = MAX_PATH + 1;
    for (;;) {
        IMG_WCHAR* name = (IMG_WCHAR*)MKallocI((size_t)capacity * sizeof(IMG_WCHAR), 0);
        if (!name) {
            ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        DWORD n = GetModuleFileNameW(module, name, capacity);
        if (n == 0) {
            MKfree(name);
            return false;
        }
        // A truncated name returns the full capacity, so only a smaller count proves that the
        // whole name arrived.
        if (n < capacity) {
            // For "C:\app\vm.dll", cut falls from 13 to 7 and leaves "C:\app\". With no separator
            // it reaches 0, which is reported as a bad path name.
            DWORD cut = n;
            while (cut > 0 && name[cut - 1] != L'\\' && name[cut - 1] != L'/') --cut;
            bool ok = cut > 0 && folder.Copy(name, (int32_t)cut);
            MKfree(name);
            if (!ok) ::SetLastError(cut ? ERROR_NOT_ENOUGH_MEMORY : ERROR_BAD_PATHNAME);
            return ok;
        }
        MKfree(name);
        // Capacity doubles from 261 up to 33408, the first step past 0x8000; a name that does not
        // fit there ends the search.
        if (capacity >= 0x8000) {
            ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        capacity *= 2;
    }
}

// ------------------------------------------------------------------ process

void AtProcessExit(void (*fn)()) {
    // Handlers run in reverse order of registration, so one registered later may still rely on
    // what an earlier one cleans up.
    if (fn) atexit(fn);
}

uint32_t ProcessId() { return GetCurrentProcessId(); }

void ReleaseDeviceObjects(void* dc, void* previous, void* section) {
    // The value 1 is a marker and not a device context: previous is then a heap block to free and
    // must not reach the GDI calls.
    if (dc == reinterpret_cast<void*>(uintptr_t(1))) {
        MKfree(previous);
    } else if (dc) {
        // The earlier object goes back in first, because GDI does not delete a bitmap that is
        // still selected into a device context. This is why section is deleted last.
        SelectObject(static_cast<HDC>(dc), static_cast<HGDIOBJ>(previous));
        DeleteDC(static_cast<HDC>(dc));
    }
    if (section) DeleteObject(static_cast<HGDIOBJ>(section));
}

}  // namespace vlmplat
