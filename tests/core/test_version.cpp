// test_version.cpp: the version the library answers, as a number and as text, against the
// project's version the build was made with (VLM_PROJECT_VERSION).
#include <cstdio>
#include <string>

#include "test_util.h"
#include "vlmcore.h"

TEST(LibraryVersion, NumberAndTextAreTheProjectVersion) {
    const char* text = IMG_GetLibraryVersionText();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), VLM_PROJECT_VERSION);
    unsigned major = 0, minor = 0, patch = 0;
    char tail = 0;
    ASSERT_EQ(std::sscanf(VLM_PROJECT_VERSION, "%u.%u.%u%c", &major, &minor, &patch, &tail), 3);
    EXPECT_EQ(IMG_GetLibraryVersion(), (major << 16) | (minor << 8) | patch);
    // The same answer every time: the text is the library's, not a buffer that is rewritten.
    EXPECT_EQ(IMG_GetLibraryVersionText(), text);
}
