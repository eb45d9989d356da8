// objects_alone.cpp: built into the programs that link the library's objects; they hold the
// library's static state themselves, so the shared library must not be loaded beside them.
#include <gtest/gtest.h>

#include <string>

#ifdef _WIN32
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

#include "vlmcore.h"

TEST(LibraryObjects, TheSharedLibraryIsNotLoadedAsWell) {
#ifdef _WIN32
    EXPECT_EQ(GetModuleHandleW(L"vlmcore.dll"), nullptr);
#else
    void* loaded = dlopen("libvlmcore.so.0", RTLD_NOW | RTLD_NOLOAD);  // by its soname
    EXPECT_EQ(loaded, nullptr);
    if (loaded) dlclose(loaded);
#endif
    // The program's own copy stands: its library object registered the core's error texts.
    char text[128] = "";
    IMG_Err_FormatErrorCode(IMG_E_INVALID_PAGE_FORMAT, text, sizeof text);
    EXPECT_NE(std::string(text).find("Invalid page format"), std::string::npos) << text;
}
