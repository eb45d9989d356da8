// library.cpp: start-up and shut-down: the error facilities and the library object.
#include "core/library.h"

#include "core/mix_tables.h"
#include "core/colour_distance.h"
#include "core/status_text.h"

namespace {

// Registered before the library object is made and unregistered after it is gone, so that
// every status of the library has its text for the whole time the library is loaded.
struct FacilityRegistration {
    FacilityRegistration() { RegisterStatusTexts(); }
    ~FacilityRegistration() { UnregisterStatusTexts(); }
};

// Declaration order is construction order within this file.
FacilityRegistration g_facilities;
LibraryObject g_library;

// What the entry point does once the statics stand: the plug-in scan beside the library.
void OnProcessAttach() { ScanFormatPlugins(); }

}  // namespace

LibraryObject::LibraryObject() {
    BuildMixingTables();
    BuildSquareDiffTable();
    if (!GetTempFolder(defaultSwap.folder)) defaultSwap.folder.Empty();
    defaultSwap.window = VLM_DEFAULT_SWAP_WINDOW;
    defaultSwap.threshold = VLM_DEFAULT_SWAP_THRESHOLD;
    defaultSwap.mode = 0;
    RegisterBuiltInFormats();
}

LibraryObject::~LibraryObject() { ReleaseFormatRegistry(); }

LibraryObject& Library() { return g_library; }

#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) OnProcessAttach();
    return TRUE;
}
#else
// Shared objects have no entry point: a static made after the library object stands in.
namespace {
struct ProcessAttach {
    ProcessAttach() { OnProcessAttach(); }
} g_attach;
}  // namespace
#endif

extern "C" IMG_API void* VLM_Alloc(uint32_t size) { return MKallocI(size, 255); }
extern "C" IMG_API void VLM_Free(void* block) { MKfree(block); }
