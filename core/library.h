// library.h: the one process-wide library object, made when the library is loaded.
#ifndef VLM_CORE_LIBRARY_H
#define VLM_CORE_LIBRARY_H

#include "core/page.h"

struct LibraryObject {
    LibraryObject();
    ~LibraryObject();
    SwapParams defaultSwap;  // copied into every new page
};

LibraryObject& Library();

// The format registry's life (formats/registry.cpp): the built-in formats with the library
// object, the plug-ins at process attachment, all of it released with the library object.
void RegisterBuiltInFormats();
void ScanFormatPlugins();
void ReleaseFormatRegistry();

#define VLM_SWAP_MIN 0x10000u
#define VLM_SWAP_MAX 0x40000000u
#define VLM_DEFAULT_SWAP_WINDOW 0x400000u
#define VLM_DEFAULT_SWAP_THRESHOLD 0x8000000u

#endif
