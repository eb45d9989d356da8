// vlmrt.h: the run-time support library shared by the core and by format plug-ins:
// allocator, strings, seekable streams, frame buffers, progress objects and error texts.
#ifndef VLMRT_H
#define VLMRT_H

#ifndef __cplusplus
#error "vlmrt.h is a C++ interface"
#endif

#include "vlmtypes.h"

#if defined(_WIN32)
#  if defined(VLMRT_BUILD)
#    define VLMRT_API __declspec(dllexport)
#  else
#    define VLMRT_API __declspec(dllimport)
#  endif
#else
#  define VLMRT_API __attribute__((visibility("default")))
#endif

// ---------------------------------------------------------------------------------------------
// Memory. Blocks from MKallocI may be freed by MKfree on either side of any module boundary.

VLMRT_API void* MKallocI(size_t size, uint32_t flags);
VLMRT_API void* MKreallocI(void* block, size_t size, uint32_t flags);  // null: old block intact
VLMRT_API void MKfree(void* block);
// Zero-filled block; freed with MKfree.
VLMRT_API void* MKcallocI(size_t size, uint32_t flags);
// A frame buffer's store. From the system-block threshold on it comes straight from the system,
// zero-filled whatever `zeroed` says (*fromSystem true); below it from the heap, zeroed only when
// asked. Counted and made to fail by the test hooks as MKallocI is. Freed with MKfreeStore, given
// the same size and *fromSystem.
VLMRT_API void* MKallocStoreI(size_t size, bool zeroed, bool* fromSystem);
VLMRT_API void MKfreeStore(void* block, size_t size, bool fromSystem);

// Test hook: the allocation that comes `countdown` allocations from now fails (0 = the next
// one); a negative value switches failures off. Returns how many were made to fail so far.
VLMRT_API int64_t MKDebugFailAfter(int64_t countdown);
// Test hook: memory runs out `countdown` allocations from now and stays out (every later
// allocation fails) until called again with a negative value.
VLMRT_API int64_t MKDebugFailFrom(int64_t countdown);
// Number of blocks currently allocated through MKallocI/MKcallocI/MKreallocI/MKallocStoreI.
VLMRT_API int64_t MKDebugLiveBlocks();
// Test and benchmark hook: stores of `bytes` and more come straight from the system (SIZE_MAX:
// never, so that they reuse the heap's touched memory; 0: the library's default,
// kSystemBlockThreshold). Returns the threshold before. Plain C, for scripts that load the library.
// The default is where the C library stops reusing freed blocks of a size (its mapping threshold
// rises to at most 32 MiB): below it the heap hands a host that keeps working memory it touched
// before, which no fresh memory beats; above it the heap maps fresh memory anyway, and from the
// system it comes with huge pages.
inline constexpr size_t kSystemBlockThreshold = size_t(32) << 20;
extern "C" VLMRT_API size_t MKDebugSystemBlockThreshold(size_t bytes);

// Checked size arithmetic: false on overflow.
[[nodiscard]] inline bool MKMulSize(uint64_t a, uint64_t b, uint64_t* out) {
    return !__builtin_mul_overflow(a, b, out);
}
[[nodiscard]] inline bool MKAddSize(uint64_t a, uint64_t b, uint64_t* out) {
    return !__builtin_add_overflow(a, b, out);
}

// The growth rule of every growable array, in the library and in plug-ins alike: from 16 entries
// on an array grows by half; smaller ones, or a half that is still too small, grow to the needed
// count rounded up to a multiple of 4. Makes room for `needed` entries of `entrySize` bytes in an
// MKallocI block (*array may be null); false, with the array unchanged, when memory is short.
[[nodiscard]] VLMRT_API bool GrowArray(void** array, uint64_t count, uint64_t* capacity, uint64_t needed,
                                       size_t entrySize);

// ---------------------------------------------------------------------------------------------
// Resource limits: what one page described by file data may cost, for the whole process
// (IMG_SetResourceLimits and IMG_GetResourceLimits are the library's face of these). The setter
// refuses a null record, a wrong size and a limit of 0 with IMG_E_INVALID_ARG.

VLMRT_API IMG_RESULT VlmGetResourceLimits(IMG_RESOURCE_LIMITS* limits);
VLMRT_API IMG_RESULT VlmSetResourceLimits(const IMG_RESOURCE_LIMITS* limits);

// ---------------------------------------------------------------------------------------------
// Wide-text helpers (UTF-16 on every platform).

VLMRT_API uint32_t ds_wcslen(const IMG_WCHAR* text);
// Copies text truncated to size characters including the terminating zero; size 0 writes nothing.
VLMRT_API IMG_WCHAR* ds_strcpyn(IMG_WCHAR* destination, const IMG_WCHAR* source, uint32_t size);
// Compares without regard to ASCII case; n = -1 compares up to the terminators.
VLMRT_API int ds_wcsnicmp(const IMG_WCHAR* a, const IMG_WCHAR* b, int32_t n);
// Narrow copy truncated to size bytes including the terminator (the platform's lstrcpynA).
VLMRT_API char* ds_strcpynA(char* destination, const char* source, uint32_t size);

class DStringW;

// Narrow text: the ANSI code page on Windows, UTF-8 elsewhere.
class VLMRT_API DString {
public:
    char* m_text;         // null when empty (unless ExpandTo reserved a block)
    uint32_t m_length;    // characters, without the terminator
    uint32_t m_capacity;  // characters the block holds, without the terminator

    DString();
    explicit DString(const char* text, int32_t length = -1);
    explicit DString(const IMG_WCHAR* text, int32_t length = -1);  // converted to narrow
    DString(const DString& other);
    DString& operator=(const DString& other);
    ~DString();

    const char* c_str() const { return m_text ? m_text : ""; }
    uint32_t Length() const { return m_length; }
    bool IsEmpty() const { return m_length == 0; }
    // Every operation that may allocate returns false (text unchanged) when memory is short.
    [[nodiscard]] bool Copy(const char* text, int32_t length = -1);
    [[nodiscard]] bool Append(const char* text, int32_t length = -1);
    [[nodiscard]] bool Append(char c);
    [[nodiscard]] bool Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    [[nodiscard]] bool AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Pads with zeros when growing, but keeps what the caller wrote into the block after
    // ExpandTo; 0 frees the block.
    [[nodiscard]] bool SetLength(uint32_t length);
    [[nodiscard]] bool ExpandTo(uint32_t capacity);
    int32_t Find(char c, uint32_t start = 0) const;
    int32_t Find(const char* text, uint32_t start = 0) const;  // -1; an empty text finds nothing
    void TrimL(const char* characters = " \t\r\n");
    // Takes ownership of an MKallocI block holding length characters and a terminator.
    void Attach(char* block, uint32_t length);
    void Empty();
};

class VLMRT_API DStringW {
public:
    IMG_WCHAR* m_text;    // null when empty (unless ExpandTo reserved a block)
    uint32_t m_length;    // characters, without the terminator
    uint32_t m_capacity;  // characters the block holds, without the terminator

    DStringW();
    explicit DStringW(const IMG_WCHAR* text, int32_t length = -1);
    explicit DStringW(const char* text, int32_t length = -1);  // converted from narrow
    DStringW(const DStringW& other);
    DStringW& operator=(const DStringW& other);
    ~DStringW();

    const IMG_WCHAR* c_str() const;
    uint32_t Length() const { return m_length; }
    bool IsEmpty() const { return m_length == 0; }
    [[nodiscard]] bool Copy(const IMG_WCHAR* text, int32_t length = -1);
    [[nodiscard]] bool Copy(const DStringW& other) { return Copy(other.m_text, (int32_t)other.m_length); }
    [[nodiscard]] bool CopyNarrow(const char* text, int32_t length = -1);
    [[nodiscard]] bool Append(const IMG_WCHAR* text, int32_t length = -1);
    [[nodiscard]] bool Append(IMG_WCHAR c);
    [[nodiscard]] bool AppendNarrow(const char* text, int32_t length = -1);
    // printf-like: the format and its %s arguments are narrow text; the result is wide.
    [[nodiscard]] bool Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    [[nodiscard]] bool SetLength(uint32_t length);
    [[nodiscard]] bool ExpandTo(uint32_t capacity);
    int32_t Find(IMG_WCHAR c, uint32_t start = 0) const;
    int32_t Find(const IMG_WCHAR* text, uint32_t start = 0) const;
    int32_t ReverseFind(IMG_WCHAR c) const;
    void TrimL(const IMG_WCHAR* characters = nullptr);  // null: spaces, tabs, line ends
    void Attach(IMG_WCHAR* block, uint32_t length);
    void Empty();
    void Swap(DStringW& other) {
        IMG_WCHAR* t = m_text;
        uint32_t l = m_length, c = m_capacity;
        m_text = other.m_text, m_length = other.m_length, m_capacity = other.m_capacity;
        other.m_text = t, other.m_length = l, other.m_capacity = c;
    }
};
static_assert(sizeof(DString) == 16 && sizeof(DStringW) == 16, "string records");

// ---------------------------------------------------------------------------------------------
// Progress.

// Carries a caller's IMG_CALLBACK and turns Start/Tick/Finish into its events 1, 2 and 3.
class VLMRT_API DCallback {
public:
    IMG_CALLBACK m_func;  // the caller's function (first field)
    int64_t m_user;       // the caller's value (second field)
    uint32_t m_total;
    uint32_t m_done;
    uint32_t m_started;
    uint32_t m_stopped;

    DCallback();
    DCallback(IMG_CALLBACK func, int64_t user);
    void SetExtCallBack(IMG_CALLBACK func, int64_t user);
    void Start(uint32_t total, uint32_t step);
    void Start(uint32_t steps, uint32_t width, uint32_t total);
    // Advances by n steps (the count stops at the total) and reports every tick; returns 0
    // when the caller answered 0, then and at every later tick without asking it again.
    int32_t Tick(uint32_t n);
    void Finish();
};

// Sits between a caller's callback and the sub-steps of an operation, mapping every sub-step's
// progress into one range. Sub-steps report into it through Callback() and this object's
// address as the user value.
class VLMRT_API DCallbackCascade {
public:
    IMG_CALLBACK m_func;
    int64_t m_user;
    uint32_t m_count;     // sub-steps
    uint32_t m_range;     // progress range seen by the caller
    uint32_t m_index;     // current sub-step
    uint32_t m_subTotal;  // steps the current sub-step announced
    uint32_t m_reported;  // last value passed to the caller
    uint32_t m_started;
    uint32_t m_stopped;

    DCallbackCascade();
    DCallbackCascade(IMG_CALLBACK func, int64_t user);
    void SetExtCallBack(IMG_CALLBACK func, int64_t user);
    void InitInternalCallBack(uint32_t count, uint32_t range);
    // Announces sub-step index; returns 0 when the caller asked to stop.
    int32_t CheckInternalCallBack(uint32_t index);
    void FinishInternalCallBack();
    // The IMG_CALLBACK that sub-steps report into, with the cascade's address as user value.
    static int32_t Callback(uint32_t event, uint32_t value, int64_t user);
    int64_t UserValue() { return (int64_t)(intptr_t)this; }
};

// An IMG_CALLBACK that forwards into the DCallback whose address is the user value.
VLMRT_API int32_t DCallbackCascade2DCallback(uint32_t event, uint32_t value, int64_t user);

// ---------------------------------------------------------------------------------------------
// Error-text registry.

struct DS_ECodeDescription {
    uint32_t code;  // the 16-bit code, without severity or facility
    const char* text;
};

enum ErrLookupType { ErrLookupSeverity = 0, ErrLookupFacility = 1, ErrLookupCode = 2 };

[[nodiscard]] VLMRT_API IMG_RESULT RegisterFacilityErrorInfo(uint32_t facility, const DS_ECodeDescription* table,
                                                             uint32_t count, const char* name);
[[nodiscard]] VLMRT_API IMG_RESULT UnRegisterFacilityErrorInfo(uint32_t facility);
// Null buffer: the size needed including the terminator (0: no text). Otherwise the text is
// copied truncated to size and the size needed is returned. Negative: not a valid status.
VLMRT_API int32_t FormatError(IMG_RESULT status, int32_t type, char* buffer, uint32_t size);

// The status of the platform's last failed system call (0x83F4xxxx, or the value itself when it
// is already a status).
VLMRT_API IMG_RESULT GetLastErrorStatus();
// Wraps a Windows error number; a value that is already negative is returned unchanged.
VLMRT_API IMG_RESULT WrapWin32Error(uint32_t error);

// ---------------------------------------------------------------------------------------------
// Paths and modules.

// The path separator of the platform's file names.
#ifdef _WIN32
#  define VLM_PATH_SEP ((IMG_WCHAR)'\\')
#else
#  define VLM_PATH_SEP ((IMG_WCHAR)'/')
#endif

// 0 when path names an existing folder; otherwise a wrapped system error. length -1: up to the
// terminator.
VLMRT_API IMG_RESULT _CheckPath(const IMG_WCHAR* path, int32_t length);
// The system's temporary folder, ending with the path separator.
[[nodiscard]] VLMRT_API bool GetTempFolder(DStringW& folder);
// Makes a new empty file named folder + prefix + a unique hexadecimal number + ".TMP".
[[nodiscard]] VLMRT_API IMG_RESULT MakeTempFileName(const IMG_WCHAR* folder, const char* prefix, DStringW& name);
[[nodiscard]] VLMRT_API IMG_RESULT DeleteFileByName(const IMG_WCHAR* path);
// Loads a module by its full path only: never searches the current folder or PATH. Null on
// failure, and for a relative path.
VLMRT_API void* SecureLoadLibrary(const IMG_WCHAR* path, uint32_t flags);
VLMRT_API void* SecureGetProcAddress(void* module, const char* name);
VLMRT_API void SecureFreeLibrary(void* module);
// The folder (with a trailing separator) of the module that holds address.
[[nodiscard]] VLMRT_API bool GetModuleFolderOf(const void* address, DStringW& folder);
// Calls fn with every name in folder (ending with the separator) that matches pattern ('*'
// wildcards; without regard to case on Windows), in the order the system lists them; fn returns
// false to stop. False when the folder cannot be read.
[[nodiscard]] VLMRT_API bool EnumerateFolder(const IMG_WCHAR* folder, const IMG_WCHAR* pattern,
                                             bool (*fn)(const IMG_WCHAR* name, bool isFolder, void* context),
                                             void* context);

// Readability and writability probes that never fault.
VLMRT_API bool ProbeReadable(const void* address, size_t size);
VLMRT_API bool ProbeWritable(void* address, size_t size);

struct DOsVersion {
    uint32_t major, minor, build, platform;
};
VLMRT_API extern DOsVersion os_ver;
VLMRT_API extern uint32_t os_featuresFlags;  // bit 0: wide system functions available

// ---------------------------------------------------------------------------------------------
// Seekable streams. Results are i64: non-negative is the value, negative carries the status in
// its upper 32 bits.

#define DSIO_ERROR(status) ((int64_t)(((uint64_t)(uint32_t)(status)) << 32))
#define DSIO_STATUS(result) ((IMG_RESULT)(((uint64_t)(result)) >> 32))

#define DSIO_ACCESS_READ 1u
#define DSIO_ACCESS_WRITE 2u

#define DSIO_SEEK_SET 0
#define DSIO_SEEK_CUR 1
#define DSIO_SEEK_END 2

#define DSIO_TYPE_FILE 1
#define DSIO_TYPE_MEMORY 2
#define DSIO_TYPE_ISTREAM 3

class VLMRT_API DSIO {
public:
    DSIO() = default;
    DSIO(const DSIO&) = delete;
    DSIO& operator=(const DSIO&) = delete;
    virtual ~DSIO();
    virtual int64_t GetCurPos() = 0;
    virtual int64_t GetTotalSize() = 0;  // bytes the storage holds
    virtual int64_t GetDataSize() = 0;   // bytes of data (the end of what was written or given)
    virtual uint32_t GetAccessFlags() = 0;
    virtual int64_t Seek(int32_t origin, int64_t offset) = 0;
    virtual int64_t Read(void* buffer, uint64_t size) = 0;          // bytes read; short at the end
    virtual int64_t Write(const void* buffer, uint64_t size) = 0;   // bytes written
    // Seek and Read in one call: the position ends after the bytes read.
    virtual int64_t RandomRead(void* buffer, uint64_t size, int32_t origin, int64_t offset) = 0;
    // Copies size bytes of source, from (origin, offset), to this stream's current position.
    virtual int64_t CopyFrom(DSIO* source, int32_t origin, int64_t offset, int64_t size) = 0;
    virtual int64_t SetNewSize(int64_t size) = 0;
    // Cuts the data at the current position.
    virtual int64_t Collapse() = 0;
    virtual int64_t FreeTempBuffers() = 0;
    virtual int64_t Close() = 0;
    virtual int32_t GetType() = 0;
    // A new, independent stream over the same data; null with *status set on failure.
    virtual DSIO* GetClonedIO(int64_t* status) = 0;
    // 1 when size bytes at offset here equal size bytes at otherOffset of other, 0 when they
    // differ, negative on a read failure.
    virtual int32_t IsIOContentPartsEqual(int64_t offset, int64_t size, DSIO* other,
                                          int64_t otherOffset) = 0;

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;
};

// How DReadWriteFile::Create opens its file: a creation disposition, access bits, share bits
// and attributes, with the values the Windows file calls take (each argument stays a u32, so
// a host passes any of these as the number it is).
enum DRWFCreation : uint32_t {
    DRWF_CREATE_NEW = 1,         // a new file only: fails when the file exists
    DRWF_CREATE_ALWAYS = 2,      // a new file, or the existing one emptied
    DRWF_OPEN_EXISTING = 3,      // fails when the file is missing
    DRWF_OPEN_ALWAYS = 4,        // the existing file, or a new one
    DRWF_TRUNCATE_EXISTING = 5,  // the existing file emptied; needs write access
};
// The same bits as DSIO_ACCESS_*: they become the stream's access flags.
enum DRWFAccess : uint32_t {
    DRWF_ACCESS_READ = 1,
    DRWF_ACCESS_WRITE = 2,
    DRWF_ACCESS_READ_WRITE = 3,
};
// What others may do with the file while it is open (taken and not enforced on POSIX).
enum DRWFShare : uint32_t {
    DRWF_SHARE_NONE = 0,
    DRWF_SHARE_READ = 1,
    DRWF_SHARE_WRITE = 2,
    DRWF_SHARE_DELETE = 4,
};
// Attributes of a file that Create makes.
enum DRWFAttributes : uint32_t {
    DRWF_ATTR_READONLY = 1,
    DRWF_ATTR_NORMAL = 128,
};

class VLMRT_API DReadWriteFile : public DSIO {
public:
    DReadWriteFile();
    ~DReadWriteFile() override;
    int64_t Create(const IMG_WCHAR* path, uint32_t creation, uint32_t access, uint32_t share,
                   uint32_t attributes);
    int64_t Create(const char* path, uint32_t creation, uint32_t access, uint32_t share,
                   uint32_t attributes);
    const DStringW& GetFileName() const { return m_name; }

    int64_t GetCurPos() override;
    int64_t GetTotalSize() override;
    int64_t GetDataSize() override;
    uint32_t GetAccessFlags() override;
    int64_t Seek(int32_t origin, int64_t offset) override;
    int64_t Read(void* buffer, uint64_t size) override;
    int64_t Write(const void* buffer, uint64_t size) override;
    int64_t RandomRead(void* buffer, uint64_t size, int32_t origin, int64_t offset) override;
    int64_t CopyFrom(DSIO* source, int32_t origin, int64_t offset, int64_t size) override;
    int64_t SetNewSize(int64_t size) override;
    int64_t Collapse() override;
    int64_t FreeTempBuffers() override;
    int64_t Close() override;
    int32_t GetType() override;
    DSIO* GetClonedIO(int64_t* status) override;
    int32_t IsIOContentPartsEqual(int64_t offset, int64_t size, DSIO* other,
                                  int64_t otherOffset) override;

private:
    intptr_t m_handle;  // platform file handle, -1 when closed
    int64_t m_pos;
    uint32_t m_access;
    uint32_t m_share;
    DStringW m_name;
};

// Reads (or writes within) a caller's memory block in place, without copying it.
class VLMRT_API DFixedMemoryBlock : public DSIO {
public:
    DFixedMemoryBlock();
    ~DFixedMemoryBlock() override;
    int64_t Create(const void* data, uint64_t size, uint32_t access);

    int64_t GetCurPos() override;
    int64_t GetTotalSize() override;
    int64_t GetDataSize() override;
    uint32_t GetAccessFlags() override;
    int64_t Seek(int32_t origin, int64_t offset) override;
    int64_t Read(void* buffer, uint64_t size) override;
    int64_t Write(const void* buffer, uint64_t size) override;
    int64_t RandomRead(void* buffer, uint64_t size, int32_t origin, int64_t offset) override;
    int64_t CopyFrom(DSIO* source, int32_t origin, int64_t offset, int64_t size) override;
    int64_t SetNewSize(int64_t size) override;
    int64_t Collapse() override;
    int64_t FreeTempBuffers() override;
    int64_t Close() override;
    int32_t GetType() override;
    DSIO* GetClonedIO(int64_t* status) override;
    int32_t IsIOContentPartsEqual(int64_t offset, int64_t size, DSIO* other,
                                  int64_t otherOffset) override;

private:
    uint8_t* m_data;
    uint64_t m_size;      // bytes of the block
    uint64_t m_dataSize;  // bytes of data (may shrink with Collapse)
    uint64_t m_pos;
    uint32_t m_access;
};

#ifdef _WIN32
struct IStream;

// A COM stream as a DSIO stream (Windows only). The object holds a reference to the stream from
// Create until Close or its destruction; positions are the COM stream's own.
class VLMRT_API DIStreamBlock : public DSIO {
public:
    DIStreamBlock();
    ~DIStreamBlock() override;
    // access: DSIO_ACCESS_READ, with DSIO_ACCESS_WRITE for editing.
    int64_t Create(IStream* stream, uint32_t access);

    int64_t GetCurPos() override;
    int64_t GetTotalSize() override;
    int64_t GetDataSize() override;
    uint32_t GetAccessFlags() override;
    int64_t Seek(int32_t origin, int64_t offset) override;
    int64_t Read(void* buffer, uint64_t size) override;
    int64_t Write(const void* buffer, uint64_t size) override;
    int64_t RandomRead(void* buffer, uint64_t size, int32_t origin, int64_t offset) override;
    int64_t CopyFrom(DSIO* source, int32_t origin, int64_t offset, int64_t size) override;
    int64_t SetNewSize(int64_t size) override;
    int64_t Collapse() override;
    int64_t FreeTempBuffers() override;
    int64_t Close() override;
    int32_t GetType() override;
    DSIO* GetClonedIO(int64_t* status) override;
    int32_t IsIOContentPartsEqual(int64_t offset, int64_t size, DSIO* other,
                                  int64_t otherOffset) override;

private:
    IStream* m_stream;
    uint32_t m_access;
};
#endif

// ---------------------------------------------------------------------------------------------
// Frame buffers: a page's pixels, row 0 on top, rows aligned to the buffer's alignment.

#define DFB_TYPE_MEMORY 0u
#define DFB_TYPE_MAPPED 1u

#define DFB_COPY_PROGRESS 1u  // Copy reports Start/Tick/Finish through its callback

// One open lock of a frame buffer, found again from its DBitsData.
struct DLockSlot {
    RECT rect;          // the locked rectangle (left taken down to its byte)
    uint32_t flags;     // 0: free
    uint32_t cookie;
    uint8_t* userBits;  // DLOCK_USER_MEMORY: the caller's memory
    int32_t userPitch;
    uint8_t* view;      // the kind's own: a mapping made for this lock, or null
    uint64_t viewSize;
    uint32_t inWindow;  // the kind's own: the lock points into the shared window
};

class VLMRT_API DFrameBuffer {
public:
    DFrameBuffer();
    DFrameBuffer(const DFrameBuffer&) = delete;
    DFrameBuffer& operator=(const DFrameBuffer&) = delete;
    virtual ~DFrameBuffer();
    // Rows one lock may hold (0: none, short of memory); columns is the lock's width (0: all).
    virtual uint32_t GetMaxRows(uint32_t columns) = 0;
    virtual uint32_t GetMaxColumns(uint32_t rows) = 0;
    virtual uint64_t GetMaxSquare() = 0;  // pixels one lock may hold
    virtual uint32_t GetType() = 0;
    // Copies every pixel of source (same width, height and bits per pixel).
    [[nodiscard]] virtual IMG_RESULT Copy(DFrameBuffer* source, DCallback* callback, uint32_t flags) = 0;
    [[nodiscard]] virtual IMG_RESULT InitStore(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                               uint32_t alignment) = 0;
    virtual void FreeStore() = 0;
    // rect: left, top, right, bottom (exclusive), within the buffer. For fewer than 8 bits per
    // pixel the left edge is taken down to its byte. Without DLOCK_USER_MEMORY the lock hands
    // out memory holding the stored pixels, and what it holds at unlock is stored. With it the
    // caller's memory in bits (pitch, bits) receives the pixels when DLOCK_READ is set and is
    // stored at unlock when DLOCK_WRITE is set.
    [[nodiscard]] virtual IMG_RESULT LockRect(const RECT* rect, uint32_t flags, DBitsData* bits) = 0;
    [[nodiscard]] virtual IMG_RESULT UnlockRect(DBitsData* bits) = 0;
    // Locks one whole row; returns its address, or null with *status set.
    // Every kind locks a row as the rectangle of that row, and takes temporary buffers from the
    // run-time allocator, unless it knows better.
    virtual uint8_t* LockRow(uint32_t row, uint32_t flags, DBitsData* bits, IMG_RESULT* status);
    virtual void* AllocTempBuf(size_t size);
    virtual void FreeTempBuf(void* block);

    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint32_t GetBPP() const { return m_bpp; }
    uint32_t GetAlign() const { return m_align; }
    uint32_t GetLineByteWidth() const { return m_pitch; }
    uint32_t GetLockedBlocksCount() const { return m_lockedCount; }
    [[nodiscard]] IMG_RESULT UnlockRow(DBitsData* bits) { return UnlockRect(bits); }

    // Pitch of a row: alignment * ceil(bits * width / (8 * alignment)); false on overflow.
    [[nodiscard]] static bool ComputePitch(uint32_t width, uint32_t bitsPerPixel, uint32_t alignment,
                                           uint32_t* pitch);

    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

protected:
    // Bookkeeping shared by the kinds: validates and records a lock, and finds it again.
    [[nodiscard]] IMG_RESULT CheckLockRect(const RECT* rect, RECT* out) const;
    // What every kind checks and works out before it locks: the descriptor and flags, the store
    // (unavailable without one), the rectangle, its bytes and, for the caller's memory, its fit.
    struct LockRequest {
        RECT rect;
        uint32_t first, count, rows;
        uint8_t lastMask;
        bool user;
    };
    IMG_RESULT BeginLock(const RECT* rect, uint32_t flags, const DBitsData* bits, bool hasStore,
                         LockRequest* out) const;
    DLockSlot* NewSlot(DBitsData* bits);
    DLockSlot* FindSlot(const DBitsData* bits);
    void ReleaseSlot(DLockSlot* slot, DBitsData* bits);
    void ReleaseAllSlots();
    void SetGeometry(uint32_t width, uint32_t height, uint32_t bpp, uint32_t align,
                     uint32_t pitch);
    // InitStore's checks: the pitch and the store's size, or the reason to refuse.
    static IMG_RESULT CheckGeometry(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                    uint32_t alignment, uint32_t* pitch, uint64_t* bytes);
    // The bytes of each row that a checked rect covers: the first, how many, and the bits of
    // the last one that belong to the rect (0xFF unless it ends inside a byte).
    void RectBytes(const RECT& rect, uint32_t* first, uint32_t* count, uint8_t* lastMask) const;
    // Moves rows of count bytes between a lock's rows and the caller's memory: toUser false
    // stores the caller's bytes, keeping the bits of the last byte outside lastMask.
    static void MoveUserRows(uint8_t* rows, int32_t pitch, uint8_t* user, int32_t userPitch,
                             uint32_t rowCount, uint32_t count, uint8_t lastMask, bool toUser);
    // The caller's memory named for a DLOCK_USER_MEMORY lock holds rows of count bytes.
    static bool UserMemoryFits(const DBitsData* bits, uint32_t rows, uint32_t count);
    // Copy for every kind, in bands of rows that both buffers can lock. Normally the source
    // reads each band straight into this buffer's lock; with sourceLends this buffer stores
    // the source's locked band through a lock on the caller's memory instead.
    IMG_RESULT CopyBands(DFrameBuffer* source, DCallback* callback, uint32_t flags,
                         bool sourceLends = false);

    uint32_t m_width;
    uint32_t m_height;
    uint32_t m_bpp;
    uint32_t m_align;
    uint32_t m_pitch;
    uint32_t m_lockedCount;
    DLockSlot* m_slots;
    uint32_t m_slotCount;
    uint32_t m_cookie;  // the last lock generation handed out, from a block of the process's

};

class VLMRT_API DMemFrameBuffer : public DFrameBuffer {
public:
    DMemFrameBuffer();
    ~DMemFrameBuffer() override;
    uint32_t GetMaxRows(uint32_t columns) override;
    uint32_t GetMaxColumns(uint32_t rows) override;
    uint64_t GetMaxSquare() override;
    uint32_t GetType() override;
    [[nodiscard]] IMG_RESULT Copy(DFrameBuffer* source, DCallback* callback, uint32_t flags) override;
    [[nodiscard]] IMG_RESULT InitStore(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                       uint32_t alignment) override;
    void FreeStore() override;
    [[nodiscard]] IMG_RESULT LockRect(const RECT* rect, uint32_t flags, DBitsData* bits) override;
    [[nodiscard]] IMG_RESULT UnlockRect(DBitsData* bits) override;

    // For a creator that writes every pixel before any is read: InitStore then leaves the
    // store as the allocator gives it instead of clearing it.
    void SkipClearing() { m_clearStore = false; }
    // The store came straight from the system (and so was new when the buffer was made).
    bool StoreFromSystem() const { return m_systemStore; }

protected:
    uint8_t* m_store;  // first row
    int32_t m_storePitch;
    bool m_ownsStore;
    bool m_clearStore = true;
    bool m_systemStore = false;  // an owned store from MKallocStoreI came from the system
    size_t m_storeBytes = 0;     // an owned store's size
};

// Pixels in memory that another owner provides (a DIB section, a caller's bitmap bits).
class VLMRT_API DUserMemFrameBuffer : public DMemFrameBuffer {
public:
    DUserMemFrameBuffer();
    ~DUserMemFrameBuffer() override;
    // pitch < 0: bottom-up rows, firstRow is the top row's address (the last in memory).
    [[nodiscard]] IMG_RESULT Init(uint32_t width, uint32_t height, uint32_t bitsPerPixel, int32_t pitch,
                                  void* firstRow);
    [[nodiscard]] IMG_RESULT InitStore(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                       uint32_t alignment) override;
};

// Pixels in a swap file, reached through a mapping window.
class VLMRT_API DMappedFrameBuffer : public DFrameBuffer {
public:
    DMappedFrameBuffer();
    ~DMappedFrameBuffer() override;  // unmaps, closes and removes the swap file
    [[nodiscard]] IMG_RESULT Init(const IMG_WCHAR* fileName, uint32_t window);
    const DStringW& GetFileName() const { return m_fileName; }

    uint32_t GetMaxRows(uint32_t columns) override;
    uint32_t GetMaxColumns(uint32_t rows) override;
    uint64_t GetMaxSquare() override;
    uint32_t GetType() override;
    [[nodiscard]] IMG_RESULT Copy(DFrameBuffer* source, DCallback* callback, uint32_t flags) override;
    [[nodiscard]] IMG_RESULT InitStore(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                       uint32_t alignment) override;
    void FreeStore() override;
    [[nodiscard]] IMG_RESULT LockRect(const RECT* rect, uint32_t flags, DBitsData* bits) override;
    [[nodiscard]] IMG_RESULT UnlockRect(DBitsData* bits) override;

    // Bytes of the file currently mapped (the window and any views of open locks).
    uint64_t GetMappedBytes() const;

private:
    DStringW m_fileName;
    uint32_t m_window;
    intptr_t m_file;       // platform handle, -1 when none
    intptr_t m_mapping;    // platform mapping object (Windows), 0 elsewhere
    uint8_t* m_winView;    // the shared window view
    uint64_t m_winOffset;  // file offset of the window view
    uint64_t m_winSize;
    uint32_t m_winUsers;   // open locks pointing into the window
    uint64_t m_viewBytes;  // bytes of views made for single locks
    uint64_t m_fileSize;
    void* m_liveEntry;     // entry in the process-wide list of swap files
    // Where the file's reads and writes see its mappings, the window is staged in memory of its
    // own: filled by one read (or zeroed where nothing was ever stored), written back by one
    // write when it moves and only when a lock could write, or made a view of the file in place
    // when something must see the file itself. That spares a fault for every page of it.
    uint64_t* m_written;   // a bit per page of the file: something may have been stored there
    uint8_t* m_stage;      // the staging memory (a page beyond the window), null until first needed
    uint64_t m_stageSize;
    uint64_t m_winPhase;   // the window's offset within its first page of the file
    bool m_winStaged;      // the window is the staging memory
    bool m_winDirty;       // a lock that may write pointed into the staged window

    // Makes the file bytes [begin, end) addressable for slot: in the window or in a view of the
    // slot's own. writes: the lock may store bytes there.
    IMG_RESULT MapRange(uint64_t begin, uint64_t end, DLockSlot* slot, uint8_t** at, bool writes);
    // The window's staged bytes to the file (when a lock could have changed them), then the window
    // gone; or, for a mapped window, unmapped.
    IMG_RESULT RetireWindow();
    // A staged window becomes a view of the file at the same address, for the locks pointing in.
    IMG_RESULT MapStagedWindow();
    // Before the file itself is read or written where the window lies.
    IMG_RESULT SettleWindow(uint64_t begin, uint64_t end);
    uint8_t* StageWindow(uint64_t offset, uint64_t size);
    void MarkWritten(uint64_t begin, uint64_t end);
    bool PageWritten(uint64_t page) const;
    void UnmapRange(DLockSlot* slot);
    // Between the stored pixels of rect and the caller's memory, a window's worth at a time.
    IMG_RESULT MoveUserMemory(const RECT& rect, uint8_t* user, int32_t userPitch, bool toUser);
    IMG_RESULT TransferUserMemory(const RECT& rect, uint32_t first, uint32_t count,
                                  uint8_t* user, int32_t userPitch, bool toUser);
};

#endif  // VLMRT_H
