// Tests of the error-text registry and FormatError's result contract, of wrapped system errors,
// and of the path helpers that report them.
#include <gtest/gtest.h>

#include <string.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "vlmrt.h"

namespace {

using WString = std::basic_string<IMG_WCHAR>;

// Facility numbers run below 512, and the next one, 301, serves as the unregistered facility in
// the tests.
constexpr uint32_t kTestFacility = 300;  // unused by the library itself

// The codes start at 10000 to keep clear of the generic ones, such as 1, 1000 and 1003, which have
// texts without any table.
const DS_ECodeDescription kTestTable[] = {
    {10000, "Alpha failed"},
    {10001, "Beta failed"},
};

// The text of one lookup, read the way callers do: ask the size, then fill a buffer of it.
std::string Lookup(IMG_RESULT status, int32_t type) {
    // The size includes the terminator. No text (0) and a refused status (negative) both come back
    // as an empty string, so tests that must tell them apart call FormatError directly.
    const int32_t size = FormatError(status, type, nullptr, 0);
    if (size <= 0) return std::string();
    // Filled with a letter instead of zeros, so that a missing terminator cannot go unnoticed.
    std::vector<char> buffer(size + 4, 'Z');
    EXPECT_EQ(FormatError(status, type, buffer.data(), (uint32_t)size), size);
    EXPECT_EQ(strlen(buffer.data()) + 1, (size_t)size) << "terminator at the end of the size";
    return std::string(buffer.data());
}

// Registers the test table before each test and checks afterwards that the registry has given back
// all its memory.
class ErrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before the registration, so that the blocks it allocates count as leaked if they
        // outlive the test.
        m_base = MKDebugLiveBlocks();
        ASSERT_EQ(RegisterFacilityErrorInfo(kTestFacility, kTestTable, 2, "TestFacility"), 0);
    }
    void TearDown() override {
        (void)UnRegisterFacilityErrorInfo(kTestFacility);  // a test may have removed it already
        // Keeps an injected allocation failure from carrying over into the next test.
        MKDebugFailAfter(-1);
        EXPECT_EQ(MKDebugLiveBlocks(), m_base) << "registry blocks leaked";
    }
    int64_t m_base = 0;
};

TEST_F(ErrorTest, TextsOfSeverityFacilityAndCode) {
    struct Case {
        IMG_RESULT status;
        const char* severity;
        const char* facility;
        const char* code;
    };
    // IMG_MAKE_STATUS takes severity, facility and code. The three texts are found independently:
    // an unregistered facility has no name, yet its code 1003 still has the generic text. Status 0
    // has only a severity text.
    const Case cases[] = {
        {0, "Success", "", ""},
        {IMG_MAKE_STATUS(2, kTestFacility, 10000), "Error", "TestFacility", "Alpha failed"},
        {IMG_MAKE_STATUS(1, kTestFacility, 10001), "Warning", "TestFacility", "Beta failed"},
        {IMG_MAKE_STATUS(3, kTestFacility, 1000), "Failure", "TestFacility", "Out of memory"},
        {IMG_MAKE_STATUS(2, kTestFacility, 10002), "Error", "TestFacility", ""},  // not in table
        {IMG_MAKE_STATUS(2, kTestFacility + 1, 10000), "Error", "", ""},  // not registered
        {IMG_MAKE_STATUS(2, kTestFacility + 1, 1003), "Error", "", "Buffer too small"},
        {IMG_MAKE_STATUS(2, kTestFacility, 3), "Error", "TestFacility", ""},  // no generic 3
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (uint32_t)c.status);
        EXPECT_EQ(Lookup(c.status, ErrLookupSeverity), c.severity);
        EXPECT_EQ(Lookup(c.status, ErrLookupFacility), c.facility);
        EXPECT_EQ(Lookup(c.status, ErrLookupCode), c.code);
    }
}

TEST_F(ErrorTest, GenericCodesHaveTheirTextsUnderAnyFacility) {
    struct Case {
        IMG_RESULT status;
        const char* text;
    };
    const Case cases[] = {
        {IMG_E_INVALID_ARG, "Invalid argument"},
        {IMG_E_UNKNOWN_DATA, "Unknown data format"},
        {IMG_E_INDEX_RANGE, "Index out of range"},
        {IMG_E_BMP_BAD_HEADER, "Bad header"},
        {IMG_E_BMP_UNSUPPORTED_VERSION, "Unsupported version"},
        {IMG_E_NOT_SUPPORTED, "Not supported"},
        {IMG_E_UNAVAILABLE, "Unavailable"},
        {IMG_E_UNSUPPORTED_PARAM, "Unsupported parameter"},
        {IMG_E_CANCELLED, "Cancelled"},
        {IMG_E_BMP_STRUCT_TOO_SMALL, "Structure too small"},
        {IMG_E_OUT_OF_MEMORY, "Out of memory"},
        {IMG_E_XMF_OUT_OF_MEMORY, "Out of memory"},
        {IMG_E_BUFFER_TOO_SMALL, "Buffer too small"},
        {IMG_E_NOT_IMPLEMENTED, "Not implemented"},
        {IMG_E_NO_HANDLER, "No handler"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lookup(c.status, ErrLookupCode), c.text) << std::hex << (uint32_t)c.status;
}

TEST_F(ErrorTest, SizeContractAndTruncation) {
    const IMG_RESULT status = IMG_MAKE_STATUS(2, kTestFacility, 10000);  // "Alpha failed"
    const int32_t needed = (int32_t)strlen("Alpha failed") + 1;
    EXPECT_EQ(FormatError(status, ErrLookupCode, nullptr, 0), needed);
    // A null buffer is a size query whatever size is passed with it.
    EXPECT_EQ(FormatError(status, ErrLookupCode, nullptr, 100), needed);

    struct Case {
        uint32_t size;
        const char* expected;
    };
    // A size of 4 leaves room for three letters and the terminator, and a size of 1 for the
    // terminator alone. The result stays 13 in each case, so a caller recognises a cut text by a
    // result larger than its buffer.
    const Case cases[] = {{1, ""}, {4, "Alp"}, {(uint32_t)needed - 1, "Alpha faile"},
                          {(uint32_t)needed, "Alpha failed"}, {64, "Alpha failed"}};
    for (const Case& c : cases) {
        // Larger than the largest size tested, 64, so buffer[c.size] below is still inside the
        // array.
        char buffer[80];
        memset(buffer, 'Z', sizeof buffer);
        EXPECT_EQ(FormatError(status, ErrLookupCode, buffer, c.size), needed) << c.size;
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(buffer[c.size], 'Z') << "written past the size " << c.size;
    }

    char untouched[4] = {'Z', 'Z', 'Z', 'Z'};
    // With size 0 not even a terminator may be written, although the pointer is valid.
    EXPECT_EQ(FormatError(status, ErrLookupCode, untouched, 0), needed);
    EXPECT_EQ(untouched[0], 'Z');

    // No text: size 0, and a given buffer is left holding an empty text.
    char empty[4] = {'Z', 'Z', 'Z', 'Z'};
    EXPECT_EQ(FormatError(0, ErrLookupFacility, nullptr, 0), 0);
    EXPECT_EQ(FormatError(0, ErrLookupCode, empty, sizeof empty), 0);
    EXPECT_EQ(empty[0], 0);
}

TEST_F(ErrorTest, InvalidStatusesAndLookupTypesAreNegative) {
    // Starting from the valid 0x82030001, the first two set a reserved bit and the third clears
    // the library bit, 0x02000000. The last two lack that bit too; of the statuses without it,
    // plain 0 is accepted as success.
    const uint32_t invalid[] = {
        0x82030001u | (1u << 26),  // reserved bits 29-26
        0x82030001u | (1u << 29),
        0x80030001u,               // no library bit
        0x00000005u,
        0x40000000u,
    };
    for (uint32_t status : invalid) {
        for (int32_t type : {0, 1, 2}) {
            char buffer[32] = "kept";
            EXPECT_LT(FormatError((IMG_RESULT)status, type, nullptr, 0), 0)
                << std::hex << status << " type " << type;
            EXPECT_LT(FormatError((IMG_RESULT)status, type, buffer, sizeof buffer), 0);
            // Unlike a valid status without text, which empties the buffer, a refused one leaves
            // it as it was.
            EXPECT_STREQ(buffer, "kept");
        }
    }
    // The status is valid here, so the refusal can only come from the lookup type.
    EXPECT_LT(FormatError(IMG_E_INVALID_ARG, 3, nullptr, 0), 0);
    EXPECT_LT(FormatError(IMG_E_INVALID_ARG, -1, nullptr, 0), 0);
}

TEST_F(ErrorTest, RegistrationReplacesCopiesTheNameAndUnregisters) {
    const DS_ECodeDescription other[] = {{10000, "Other alpha"}};
    char name[16] = "Renamed";
    // Registering a facility again replaces its table instead of merging: code 10001 is missing
    // from the new one and loses its text.
    ASSERT_EQ(RegisterFacilityErrorInfo(kTestFacility, other, 1, name), 0);
    // Ten bytes are the nine letters and the terminator, which fit in the array of 16.
    memcpy(name, "Scribbled", 10);  // the registry holds its own copy
    const IMG_RESULT alpha = IMG_MAKE_STATUS(2, kTestFacility, 10000);
    const IMG_RESULT beta = IMG_MAKE_STATUS(2, kTestFacility, 10001);
    EXPECT_EQ(Lookup(alpha, ErrLookupFacility), "Renamed");
    EXPECT_EQ(Lookup(alpha, ErrLookupCode), "Other alpha");
    EXPECT_EQ(Lookup(beta, ErrLookupCode), "");

    // A name only: generic codes still have text, facility codes none.
    ASSERT_EQ(RegisterFacilityErrorInfo(kTestFacility, nullptr, 0, "NameOnly"), 0);
    EXPECT_EQ(Lookup(alpha, ErrLookupFacility), "NameOnly");
    EXPECT_EQ(Lookup(alpha, ErrLookupCode), "");
    EXPECT_EQ(Lookup(IMG_MAKE_STATUS(2, kTestFacility, 1), ErrLookupCode), "Invalid argument");

    EXPECT_EQ(UnRegisterFacilityErrorInfo(kTestFacility), 0);
    // The status is still well formed after the facility is gone, so the result is 0 for no text
    // and not an error.
    EXPECT_EQ(FormatError(alpha, ErrLookupFacility, nullptr, 0), 0);
    EXPECT_LT(UnRegisterFacilityErrorInfo(kTestFacility), 0);

    // The facility field has nine bits, so 511 is the largest number and 512 the first that does
    // not fit.
    EXPECT_LT(RegisterFacilityErrorInfo(512, kTestTable, 2, "TooLarge"), 0);
    // A null table is accepted only with a count of 0, as in the name-only registration above.
    EXPECT_LT(RegisterFacilityErrorInfo(kTestFacility, nullptr, 3, "NoTable"), 0);
}

TEST_F(ErrorTest, FailedRegistrationKeepsThePreviousOne) {
    // Makes the very next allocation fail. The registry must get its memory before it gives up the
    // old entry, or the failure would leave the facility without a name.
    MKDebugFailAfter(0);
    EXPECT_EQ(RegisterFacilityErrorInfo(kTestFacility, nullptr, 0, "Lost"), IMG_E_OUT_OF_MEMORY);
    MKDebugFailAfter(-1);
    const IMG_RESULT alpha = IMG_MAKE_STATUS(2, kTestFacility, 10000);
    EXPECT_EQ(Lookup(alpha, ErrLookupFacility), "TestFacility");
    EXPECT_EQ(Lookup(alpha, ErrLookupCode), "Alpha failed");
}

// Names are replaced and freed while other threads read them; the sanitizer builds catch a
// read outside the lock.
TEST_F(ErrorTest, LookupsRaceWithRegistration) {
    std::atomic<bool> done{false};
    std::thread writer([&done] {
        // The names differ in length, so a mix of the two shows up in the size or the text.
        // Removing the entry in every seventh round lets readers meet an absent facility too.
        for (int i = 0; i < 2000; ++i) {
            // The readers are what this checks; the writer's statuses are pinned above.
            (void)RegisterFacilityErrorInfo(kTestFacility, kTestTable, 2, i % 2 ? "Odd name" : "Even");
            if (i % 7 == 0) (void)UnRegisterFacilityErrorInfo(kTestFacility);
        }
        done = true;
    });
    const IMG_RESULT alpha = IMG_MAKE_STATUS(2, kTestFacility, 10000);
    int torn = 0;
    while (!done) {
        char buffer[16];
        const int32_t size = FormatError(alpha, ErrLookupFacility, buffer, sizeof buffer);
        // Size and text must belong together: 5 for "Even", 9 for "Odd name", 13 for the name from
        // SetUp, which is seen until the writer's first round. Size 0 means the facility was
        // unregistered at that moment.
        const bool whole = size == 0 || (size == 5 && !strcmp(buffer, "Even")) ||
                           (size == 9 && !strcmp(buffer, "Odd name")) ||
                           (size == 13 && !strcmp(buffer, "TestFacility"));
        // Counted, not asserted: a fatal assertion would return while the thread is still
        // joinable, and destroying it then calls std::terminate.
        torn += !whole;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}

// ---------------------------------------------------------------------------------------------
// Windows errors.

TEST_F(ErrorTest, WrappedWindowsErrors) {
    // 0x83F40005 is severity 2 in the top two bits, the library bit, facility 0x1F4 (500) and the
    // error number in the low 16 bits.
    EXPECT_EQ((uint32_t)WrapWin32Error(5), 0x83F40005u);
    // Only the low 16 bits of the error number fit, so 0x12345 becomes 0x2345.
    EXPECT_EQ((uint32_t)WrapWin32Error(0x12345), 0x83F42345u);
    // Code that cannot tell whether a value was wrapped before may wrap it again without changing
    // it.
    EXPECT_EQ(WrapWin32Error((uint32_t)IMG_E_CANCELLED), IMG_E_CANCELLED);  // already a status

    struct Case {
        uint32_t error;
        const char* text;
    };
    // Under this facility code 1 has its own text instead of the generic "Invalid argument", and a
    // number without a text of its own is printed in decimal.
    const Case cases[] = {
        {2, "File not found"}, {3, "Path not found"}, {5, "Access denied"},
        {6, "Invalid handle"}, {8, "Not enough memory"}, {32, "Sharing violation"},
        {87, "Invalid parameter"}, {112, "Disk full"}, {1400, "Invalid window handle"},
        {1, "Invalid function"},   // the generic code 1 does not apply here
        {4242, "Windows error 4242"},
    };
    for (const Case& c : cases) {
        const IMG_RESULT status = WrapWin32Error(c.error);
        EXPECT_EQ(Lookup(status, ErrLookupSeverity), "Error");
        EXPECT_EQ(Lookup(status, ErrLookupFacility), "Win32");
        EXPECT_EQ(Lookup(status, ErrLookupCode), c.text) << c.error;
    }
}

// ---------------------------------------------------------------------------------------------
// Path helpers: results are wrapped system errors.

class PathTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on m_temp.
    void SetUp() override { ASSERT_TRUE(GetTempFolder(m_temp)); }
    DStringW m_temp;
};

TEST_F(PathTest, TempFolderEndsWithSeparatorAndIsAFolder) {
    // Has to be fatal, because the next line reads the character at m_length - 1.
    ASSERT_FALSE(m_temp.IsEmpty());
    EXPECT_EQ(m_temp.m_text[m_temp.m_length - 1], VLM_PATH_SEP);
    // A length of -1 means the whole terminated string.
    EXPECT_EQ(_CheckPath(m_temp.c_str(), -1), 0);
    // The length counts: without the trailing separator it is the same folder.
    EXPECT_EQ(_CheckPath(m_temp.c_str(), (int32_t)m_temp.Length() - 1), 0);
}

TEST_F(PathTest, TempFileLifeCycle) {
    DStringW name;
    ASSERT_EQ(MakeTempFileName(m_temp.c_str(), "vlm", name), 0);
    ASSERT_GT(name.Length(), m_temp.Length());
    EXPECT_EQ(WString(name.m_text, m_temp.Length()), WString(m_temp.c_str()));
    DStringW other;
    // Same folder and prefix while the first file still exists, so the second call has to come up
    // with another name.
    ASSERT_EQ(MakeTempFileName(m_temp.c_str(), "vlm", other), 0);
    EXPECT_NE(WString(name.c_str()), WString(other.c_str()));

    const IMG_RESULT onFile = _CheckPath(name.c_str(), -1);  // a file is not a folder
    EXPECT_LT(onFile, 0);
    EXPECT_EQ(IMG_STATUS_FACILITY(onFile), IMG_FACILITY_WIN32);

    EXPECT_EQ(DeleteFileByName(name.c_str()), 0);
    EXPECT_EQ(DeleteFileByName(other.c_str()), 0);
    const IMG_RESULT again = DeleteFileByName(name.c_str());
    EXPECT_EQ((uint32_t)again, 0x83F40002u);  // file not found
    // Must directly follow the failed deletion, since a later system call could replace the last
    // error.
    EXPECT_EQ(GetLastErrorStatus(), again);
}

TEST_F(PathTest, MissingFolderIsPathNotFound) {
    DStringW missing(m_temp);
    // Two missing levels: systems differ in whether they report the file (2) or the path (3) as
    // not found, so both codes are accepted below.
    ASSERT_TRUE(missing.AppendNarrow("vlm-no-such-folder/deeper"));
    const IMG_RESULT status = _CheckPath(missing.c_str(), -1);
    EXPECT_LT(status, 0);
    EXPECT_EQ(IMG_STATUS_FACILITY(status), IMG_FACILITY_WIN32);
    const uint32_t code = IMG_STATUS_CODE(status);
    EXPECT_TRUE(code == 2 || code == 3) << code;
    EXPECT_LT(_CheckPath(nullptr, -1), 0);
}

TEST_F(PathTest, ModulesLoadOnlyByFullPath) {
    EXPECT_EQ(SecureLoadLibrary(nullptr, 0), nullptr);
#ifdef _WIN32
    EXPECT_EQ(SecureLoadLibrary(L"kernel32.dll", 0), nullptr);
#else
    // The system loader would find this bare name through its search path; the helper has to
    // refuse it because it is not a full path.
    EXPECT_EQ(SecureLoadLibrary(u"libc.so.6", 0), nullptr);
#endif
    EXPECT_EQ(SecureGetProcAddress(nullptr, "MKallocI"), nullptr);
    // Freeing null must simply return.
    SecureFreeLibrary(nullptr);

    // The run-time library itself: found by the address of one of its functions, then loaded
    // again by its full path.
    DStringW path;
    ASSERT_TRUE(GetModuleFolderOf((const void*)&MKallocI, path));
    ASSERT_FALSE(path.IsEmpty());
    EXPECT_EQ(path.m_text[path.m_length - 1], VLM_PATH_SEP);
    EXPECT_EQ(_CheckPath(path.c_str(), -1), 0);
#ifdef _WIN32
    ASSERT_TRUE(path.AppendNarrow("vlmrt.dll"));
#else
    // The file name can be appended directly because the folder ends with a separator, as checked
    // above.
    ASSERT_TRUE(path.AppendNarrow("libvlmrt.so"));
#endif
    void* module = SecureLoadLibrary(path.c_str(), 0);
    ASSERT_NE(module, nullptr);
    // Variables keep their plain names in the export table; functions are mangled. (The
    // address may differ from &os_featuresFlags where the executable holds a copy of it.)
    const uint32_t* flags = (const uint32_t*)SecureGetProcAddress(module, "os_featuresFlags");
    ASSERT_NE(flags, nullptr);
    EXPECT_EQ(*flags, 1u);
    EXPECT_EQ(SecureGetProcAddress(module, "NoSuchFunction"), nullptr);
    // Gives back the reference taken by the load above; flags points into the module and is not
    // used after this.
    SecureFreeLibrary(module);
}

TEST_F(PathTest, MemoryProbes) {
    int local = 0;
    EXPECT_TRUE(ProbeReadable(&local, sizeof local));
    EXPECT_TRUE(ProbeWritable(&local, sizeof local));
    // An empty range touches no memory, so even a null address passes; with 4 bytes it does not.
    EXPECT_TRUE(ProbeReadable(nullptr, 0));
    EXPECT_FALSE(ProbeReadable(nullptr, 4));
    EXPECT_FALSE(ProbeWritable(nullptr, 4));
    // Probed for reading only, because a constant may lie in read-only memory.
    static const char kConstant[8] = "const";
    EXPECT_TRUE(ProbeReadable(kConstant, sizeof kConstant));
    EXPECT_EQ(os_featuresFlags & 1u, 1u);
}

}  // namespace
