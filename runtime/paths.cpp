// paths.cpp: folder checks, temporary files, module loading by full path, memory probes and
// the OS version record the dialogs read.
#include "vlmrt.h"

#include "platform/platform.h"

// The lowest Windows version the library is built for (NT 6.1); the dialogs only ask whether
// they run on the NT family with its wide functions.
DOsVersion os_ver = {6, 1, 7601, 2};
uint32_t os_featuresFlags = 1;

namespace {

// The status of the system call that just failed; fallback when it left no error behind.
IMG_RESULT FailedCallStatus(uint32_t fallback) {
    uint32_t error = vlmplat::LastError();
    return WrapWin32Error(error ? error : fallback);
}

bool EndsWithSeparator(const DStringW& path) {
    if (path.IsEmpty()) return false;
    IMG_WCHAR last = path.m_text[path.m_length - 1];
    return last == VLM_PATH_SEP || last == (IMG_WCHAR)'/';
}

constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorInvalidParameter = 87;

}  // namespace

IMG_RESULT _CheckPath(const IMG_WCHAR* path, int32_t length) {
    if (!path) return IMG_E_INVALID_ARG;
    vlmplat::SetLastError(0);
    if (vlmplat::IsFolder(path, length)) return 0;
    return FailedCallStatus(kErrorPathNotFound);
}

bool GetTempFolder(DStringW& folder) { return vlmplat::TempFolder(folder); }

IMG_RESULT MakeTempFileName(const IMG_WCHAR* folder, const char* prefix, DStringW& name) {
    DStringW base;
    if (folder && *folder) {
        if (!base.Copy(folder)) return IMG_E_OUT_OF_MEMORY;
    } else if (!GetTempFolder(base)) {
        return FailedCallStatus(kErrorPathNotFound);
    }
    if (!EndsWithSeparator(base) && !base.Append(VLM_PATH_SEP)) return IMG_E_OUT_OF_MEMORY;
    vlmplat::SetLastError(0);
    if (!vlmplat::CreateUniqueFile(base.c_str(), prefix ? prefix : "", name))
        return FailedCallStatus(kErrorPathNotFound);
    return 0;
}

IMG_RESULT DeleteFileByName(const IMG_WCHAR* path) {
    if (!path || !*path) return IMG_E_INVALID_ARG;
    vlmplat::SetLastError(0);
    if (vlmplat::DeletePath(path)) return 0;
    return FailedCallStatus(kErrorFileNotFound);
}

// A bare or relative name would let the loader search the current folder and PATH, where
// anyone may have planted a module of that name.
void* SecureLoadLibrary(const IMG_WCHAR* path, uint32_t flags) {
    if (!path || !vlmplat::IsAbsolutePath(path)) {
        vlmplat::SetLastError(kErrorInvalidParameter);
        return nullptr;
    }
    return vlmplat::LoadModule(path);
}

void* SecureGetProcAddress(void* module, const char* name) {
    if (!module || !name) return nullptr;
    return vlmplat::ModuleSymbol(module, name);
}

void SecureFreeLibrary(void* module) {
    if (module) vlmplat::FreeModule(module);
}

bool GetModuleFolderOf(const void* address, DStringW& folder) {
    return vlmplat::ModuleFolderOf(address, folder);
}

bool EnumerateFolder(const IMG_WCHAR* folder, const IMG_WCHAR* pattern,
                     bool (*fn)(const IMG_WCHAR* name, bool isFolder, void* context), void* context) {
    return vlmplat::ListFolder(folder, pattern, fn, context);
}

bool ProbeReadable(const void* address, size_t size) {
    if (size == 0) return true;
    return address && vlmplat::CanRead(address, size);
}

bool ProbeWritable(void* address, size_t size) {
    if (size == 0) return true;
    return address && vlmplat::CanWrite(address, size);
}
