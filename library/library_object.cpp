// library_object.cpp: the library object, the root that puts the library together when it is
// loaded (status texts, shared tables, swap defaults, formats) and takes it apart when it goes.
#include "core/colour_distance.h"
#include "core/frame_storage.h"
#include "core/mix_tables.h"
#include "core/status_text.h"
#include "formats/registry.h"

namespace {

constexpr uint32_t kDefaultSwapWindow = 0x400000;      // 4 MiB of a swap file mapped at a time
constexpr uint32_t kDefaultSwapThreshold = 0x8000000;  // pages above 128 MiB go to disk

struct LibraryObject {
    // The status texts come first and go last, so that every status of the library has its text
    // for the whole time the library is loaded.
    LibraryObject() {
        RegisterStatusTexts();
        BuildMixingTables();
        BuildSquareDiffTable();
        SwapParams swap;
        if (!GetTempFolder(swap.folder)) swap.folder.Empty();
        swap.window = kDefaultSwapWindow;
        swap.threshold = kDefaultSwapThreshold;
        swap.mode = 0;
        SetDefaultSwapParams(swap);
        RegisterBuiltInFormats();
    }
    ~LibraryObject() {
        ReleaseFormatRegistry();
        UnregisterStatusTexts();
    }
    LibraryObject(const LibraryObject&) = delete;
    LibraryObject& operator=(const LibraryObject&) = delete;
};

LibraryObject g_library;

// What the entry point does once the statics stand: the plug-in scan beside the library.
void OnProcessAttach() { ScanFormatPlugins(); }

}  // namespace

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
