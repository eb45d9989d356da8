// platform.h: every operating-system call of the run-time support library goes through these
// functions; win32.cpp and posix.cpp are their only implementations. They are exported from
// vlmrt only so that the run-time tests can reach them: nothing outside vlmrt calls them, but
// for the code memory of the raster operations (CodeMemory below), the library's one need of
// a system call of its own, and ReleaseDeviceObjects, which a page destroyed with its device
// context out calls from the core.
#ifndef VLM_RUNTIME_PLATFORM_H
#define VLM_RUNTIME_PLATFORM_H

#include "vlmrt.h"

// winbase.h still defines the 16-bit FreeModule as a macro; it would rename ours.
#ifdef FreeModule
#  undef FreeModule
#endif

namespace vlmplat {

// Text. Narrow text is the ANSI code page on Windows and UTF-8 elsewhere. length -1: up to the
// terminator. With out null the number of characters needed (without terminator) is returned;
// otherwise up to capacity characters are written (no terminator) and their number returned.
// Negative: the text cannot be converted.
VLMRT_API int32_t NarrowToWide(const char* text, int32_t length, IMG_WCHAR* out,
                               int32_t capacity);
VLMRT_API int32_t WideToNarrow(const IMG_WCHAR* text, int32_t length, char* out,
                               int32_t capacity);

// The last system error as a Windows error number (POSIX errno values are mapped onto the
// Windows numbers: 2 file not found, 3 path not found, 5 access denied, 8 not enough memory,
// 32 sharing violation, 80 file exists, 87 invalid parameter, 112 disk full, ...).
VLMRT_API uint32_t LastError();
VLMRT_API void SetLastError(uint32_t error);

// Files. Handles are -1 when invalid. creation, access, share and attributes as DRWF_*.
VLMRT_API intptr_t OpenFile(const IMG_WCHAR* path, uint32_t creation, uint32_t access,
                            uint32_t share, uint32_t attributes);
// A swap file: opened read-write; on Windows also deleted when its last handle closes.
VLMRT_API intptr_t OpenSwapFile(const IMG_WCHAR* path);
// Removes an open swap file's name where the file lives on without it (POSIX), so that a killed
// process leaves nothing behind; false where the name stays until the last handle closes
// (Windows, whose swap files are deleted then).
[[nodiscard]] VLMRT_API bool ReleaseSwapFileName(const IMG_WCHAR* path);
VLMRT_API void CloseFile(intptr_t file);
// -1 on failure; fewer bytes than asked only at the end of the file.
VLMRT_API int64_t ReadAt(intptr_t file, void* buffer, uint64_t size, uint64_t offset);
VLMRT_API int64_t WriteAt(intptr_t file, const void* buffer, uint64_t size, uint64_t offset);
VLMRT_API int64_t FileSize(intptr_t file);
// What growing a file by SetFileSize is for. Mapped: the new bytes are reserved at once, since
// a view written on a full disk fails by a signal, not a status. Written: the caller fills them
// through WriteAt, which reports a full disk itself, so they are reserved only where that costs
// less than it saves (on a disk; on a file system in memory it would allocate every page twice).
enum class FileGrowth { Mapped, Written };
[[nodiscard]] VLMRT_API bool SetFileSize(intptr_t file, uint64_t size, FileGrowth growth = FileGrowth::Mapped);
[[nodiscard]] VLMRT_API bool DeletePath(const IMG_WCHAR* path);
VLMRT_API bool IsFolder(const IMG_WCHAR* path, int32_t length);
VLMRT_API bool IsAbsolutePath(const IMG_WCHAR* path);
[[nodiscard]] VLMRT_API bool TempFolder(DStringW& folder);  // ends with the separator
// Creates a new empty file folder + prefix + hex number + ".TMP" that did not exist before.
[[nodiscard]] VLMRT_API bool CreateUniqueFile(const IMG_WCHAR* folder, const char* prefix, DStringW& name);

// File mappings. Offsets passed to MapView are multiples of MapGranularity().
VLMRT_API uint64_t MapGranularity();
VLMRT_API intptr_t CreateMapping(intptr_t file, uint64_t size);  // 0 on failure
VLMRT_API void CloseMapping(intptr_t mapping);
// A read-write view; null on failure.
VLMRT_API uint8_t* MapView(intptr_t file, intptr_t mapping, uint64_t offset, uint64_t size);
VLMRT_API void UnmapView(uint8_t* view, uint64_t size);
// Puts a read-write view of the file at `at`, in place of the memory there (from ReserveMemory,
// size bytes): what pointed into that memory points into the file from then on. Null on failure,
// and always where views cannot be placed (Windows).
VLMRT_API uint8_t* MapViewAt(intptr_t file, intptr_t mapping, uint64_t offset, uint64_t size, uint8_t* at);
// True when ReadAt and WriteAt see, and are seen by, mapped views of the same file at once
// (one page cache, as on Linux); Windows promises that only between views.
VLMRT_API bool FileIoSeesMappings();

// Memory straight from the system, zero-filled, for blocks large enough that the heap would map
// them anyway: on Linux aligned to the huge-page size with transparent huge pages asked for where
// the block spans one (a refusal leaves ordinary pages); on Windows committed and reserved at
// once. Null on failure. ReleaseMemory takes the size that was asked for.
VLMRT_API void* ReserveMemory(size_t size);
VLMRT_API void ReleaseMemory(void* block, size_t size);
// Asks for transparent huge pages on the whole huge pages inside a block from the heap, before
// its pages are first touched (Linux; a refusal, or another system, leaves ordinary pages).
VLMRT_API void AdviseHugePages(void* block, size_t size);

// Memory for machine code made at run time, never writable and executable at once: a
// read-write mapping to write the code into (null on failure), then made read-and-execute only
// (false where the system refuses executable memory; the mapping stays as it was and must still
// be released). Sizes are those asked for.
VLMRT_API uint8_t* MapCodeMemory(size_t size);
[[nodiscard]] VLMRT_API bool SealCodeMemory(uint8_t* block, size_t size);
VLMRT_API void ReleaseCodeMemory(uint8_t* block, size_t size);
// Code mappings not released yet, for the tests that show none outlives its call.
VLMRT_API int64_t LiveCodeMappings();
// Test hook: from now on every mapping fails (Map), or every seal is refused (Seal), until
// set back to None; answers the setting before.
enum class CodeMemoryFault { None, Map, Seal };
VLMRT_API CodeMemoryFault SetCodeMemoryFault(CodeMemoryFault fault);

// What a page with a device context out owns when it is destroyed (the core cannot reach the
// bridge above it): the context (dc, with previous selected back into it) and its DIB section;
// or, where dc is the mark 1 of a lent section, that section and previous, an allocator block.
// Nothing on POSIX, where no context is ever handed out.
VLMRT_API void ReleaseDeviceObjects(void* dc, void* previous, void* section);

// One code mapping, released on every way out.
class CodeMemory {
public:
    CodeMemory() = default;
    ~CodeMemory() { Release(); }
    CodeMemory(const CodeMemory&) = delete;
    CodeMemory& operator=(const CodeMemory&) = delete;
    [[nodiscard]] bool Map(size_t size) {
        Release();
        m_block = MapCodeMemory(size);
        m_size = m_block ? size : 0;
        m_sealed = false;
        return m_block != nullptr;
    }
    [[nodiscard]] bool Seal() { return m_sealed = m_block && SealCodeMemory(m_block, m_size); }
    // Writable until sealed; null afterwards, so that sealed code is never written to.
    uint8_t* Writable() const { return m_sealed ? nullptr : m_block; }
    const uint8_t* Code() const { return m_sealed ? m_block : nullptr; }
    size_t size() const { return m_size; }
    void Release() {
        ReleaseCodeMemory(m_block, m_size);
        m_block = nullptr;
        m_size = 0;
        m_sealed = false;
    }

private:
    uint8_t* m_block = nullptr;
    size_t m_size = 0;
    bool m_sealed = false;
};

// Probes that never fault.
VLMRT_API bool CanRead(const void* address, size_t size);
VLMRT_API bool CanWrite(void* address, size_t size);

// Modules.
VLMRT_API void* LoadModule(const IMG_WCHAR* fullPath);
VLMRT_API void* ModuleSymbol(void* module, const char* name);
VLMRT_API void FreeModule(void* module);
[[nodiscard]] VLMRT_API bool ModuleFolderOf(const void* address, DStringW& folder);
// Calls fn with every name in folder (which ends with the separator) that matches pattern, a
// name with '*' wildcards (compared without regard to case on Windows), in the order the system
// lists them; fn returns false to stop. False when the folder cannot be read.
[[nodiscard]] VLMRT_API bool ListFolder(const IMG_WCHAR* folder, const IMG_WCHAR* pattern,
                                        bool (*fn)(const IMG_WCHAR* name, bool isFolder, void* context),
                                        void* context);

// Process exit: fn runs when the process exits through the normal path.
VLMRT_API void AtProcessExit(void (*fn)());
// The running process's number (a forked child has its own).
VLMRT_API uint32_t ProcessId();

}  // namespace vlmplat

#endif
