// test_images.cpp: an image's page list: inserting, finding, removing, deleting, swapping.
#include "memory_shortage.h"
#include "test_util.h"

namespace {

// Builds small gray pages whose level tells them apart, then changes an image's page list and
// checks the order and owner of each page by handle. Inserting a page hands it to the image, which
// destroys it with itself or on deletion; removing it gives it back to the caller. Inserting a
// copy leaves the given page with its present owner. Later checks in a test depend on the list
// left by earlier calls, so the steps can't be reordered freely, and the short notes beside them
// give the levels in list order.
IMG_PAGE NewPage(uint32_t level) {
    IMG_PAGE p = nullptr;
    EXPECT_EQ(IMG_PageCreateNew(2, 2, IMG_PIXFMT_GRAY8, level * 0x010101u, &p), 0);
    return p;
}

// A page in the image gives its index, a page owned by another image gives -1, and a page in no
// image gives -2. The start value 99 is none of these, so an output left unwritten shows up.
int32_t IndexOf(IMG_IMAGE image, IMG_PAGE page) {
    int32_t i = 99;
    EXPECT_EQ(IMG_ImageFindPageIndex(image, page, &i), 0);
    return i;
}

}  // namespace

TEST(Images, InsertAppendsRefusesAndOwns) {
    // Declared before the image, so its destructor runs after the image and its pages are gone.
    LeakCheck leaks;
    {
        ImageHolder image;
        IMG_PAGE a = NewPage(1), b = NewPage(2), c = NewPage(3), d = NewPage(4);
        // Index -1 appends; any other index puts the page before the one now at that place.
        ASSERT_EQ(IMG_ImageInsertPage(image, -1, a), 0);
        ASSERT_EQ(IMG_ImageInsertPage(image, 0, b), 0);   // b a
        ASSERT_EQ(IMG_ImageInsertPage(image, 1, c), 0);   // b c a
        // Three pages allow indices 0 to 3. The refused page stays free, which lets it be appended
        // two lines below.
        EXPECT_EQ(IMG_ImageInsertPage(image, 4, d), IMG_E_INDEX_RANGE);
        // The same status is returned when the page already belongs to this very image.
        EXPECT_EQ(IMG_ImageInsertPage(image, -1, a), IMG_E_PAGE_IN_OTHER_IMAGE);
        ASSERT_EQ(IMG_ImageInsertPage(image, -1, d), 0);  // b c a d: index 3
        EXPECT_EQ(image.Count(), 4u);
        EXPECT_EQ(IndexOf(image, b), 0);
        EXPECT_EQ(IndexOf(image, c), 1);
        EXPECT_EQ(IndexOf(image, a), 2);
        EXPECT_EQ(IndexOf(image, d), 3);
        IMG_PAGE got = nullptr;
        EXPECT_EQ(IMG_ImageGetPage(image, 1, &got), 0);
        EXPECT_EQ(got, c);
        EXPECT_EQ(IMG_ImageGetPage(image, 4, &got), IMG_E_INDEX_RANGE);
        // The append index -1 has no meaning when reading.
        EXPECT_EQ(IMG_ImageGetPage(image, -1, &got), IMG_E_INDEX_RANGE);
        EXPECT_EQ(IMG_ImageGetPage(image, 0, nullptr), IMG_E_INVALID_ARG);
        // An owned page survives IMG_PageDestroy and stays usable through the image.
        EXPECT_EQ(IMG_PageDestroy(a), 0);
        // Level 1 reads back as an opaque gray, 0xFF010101.
        EXPECT_EQ(Pixel(a, 0, 0), 0xFF010101u);
        uint32_t fmt = 0;
        EXPECT_EQ(IMG_PageGetFormat(a, &fmt), 0);
    }  // destroying the image destroys its four pages
}

TEST(Images, RemoveDeleteSwapAndFind) {
    LeakCheck leaks;
    ImageHolder image, other;
    IMG_PAGE p[3] = {NewPage(1), NewPage(2), NewPage(3)};
    for (IMG_PAGE page : p) ASSERT_EQ(IMG_ImageInsertPage(image, -1, page), 0);
    IMG_PAGE stranger = NewPage(9);
    ASSERT_EQ(IMG_ImageInsertPage(other, -1, stranger), 0);
    EXPECT_EQ(IndexOf(image, stranger), -1);

    EXPECT_EQ(IMG_ImageSwapPages(image, 0, 0), 0);
    EXPECT_EQ(IMG_ImageSwapPages(image, 0, 3), IMG_E_INDEX_RANGE);
    ASSERT_EQ(IMG_ImageSwapPages(image, 0, 2), 0);  // 3 2 1
    EXPECT_EQ(IndexOf(image, p[2]), 0);
    EXPECT_EQ(IndexOf(image, p[0]), 2);

    IMG_PAGE removed = nullptr;
    EXPECT_EQ(IMG_ImageRemovePage(image, 3, &removed), IMG_E_INDEX_RANGE);
    // Without a place for the handle nothing is removed; the next removal still finds three pages.
    EXPECT_EQ(IMG_ImageRemovePage(image, 0, nullptr), IMG_E_INVALID_ARG);
    ASSERT_EQ(IMG_ImageRemovePage(image, 1, &removed), 0);  // 3 1
    EXPECT_EQ(removed, p[1]);
    // The removed page has no owner any more, hence -2 and not -1.
    EXPECT_EQ(IndexOf(image, removed), -2);
    EXPECT_EQ(IndexOf(image, p[0]), 1);
    EXPECT_EQ(IMG_PageDestroy(removed), 0);  // the caller's again: really destroyed

    // Two pages are left after the removal, so index 2 is now one too far.
    EXPECT_EQ(IMG_ImageDeletePage(image, 2), IMG_E_INDEX_RANGE);
    // This destroys p[2] itself, so its handle must not be used after this line.
    ASSERT_EQ(IMG_ImageDeletePage(image, 0), 0);  // 1
    EXPECT_EQ(image.Count(), 1u);
    EXPECT_EQ(IndexOf(image, p[0]), 0);
    EXPECT_EQ(IMG_ImageCloseFileData(image), 0);  // no file data: nothing changes
    EXPECT_EQ(image.Count(), 1u);
}

TEST(Images, NullArgumentsAndGrowth) {
    int32_t index = 0;
    uint32_t count = 0;
    IMG_PAGE page = nullptr;
    EXPECT_EQ(IMG_ImageCreateEmpty(nullptr), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_ImageDestroy(nullptr), 0);
    EXPECT_EQ(IMG_ImageGetPagesCount(nullptr, &count), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_ImageGetPage(nullptr, 0, &page), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_ImageInsertPage(nullptr, 0, page), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_ImageSetCallback(nullptr, nullptr, 0), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_ImageCloseFileData(nullptr), IMG_E_INVALID_ARG);
    ImageHolder image;
    // A null output is accepted here, whereas a null image above is an error.
    EXPECT_EQ(IMG_ImageGetPagesCount(image, nullptr), 0);
    EXPECT_EQ(IMG_ImageFindPageIndex(image, nullptr, &index), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_ImageInsertPage(image, 0, nullptr), IMG_E_INVALID_ARG);
    uint32_t foreign[16] = {1};
    EXPECT_EQ(IMG_ImageInsertPage(image, 0, reinterpret_cast<IMG_PAGE>(foreign)), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_IsValidImageHandle(image), 0);

    // Many pages: the list grows and keeps its order; a failed growth leaves the page free.
    IMG_PAGE pages[40];
    for (int i = 0; i < 40; ++i) {
        pages[i] = NewPage(uint32_t(i));
        ASSERT_EQ(IMG_ImageInsertPage(image, -1, pages[i]), 0);
    }
    // The order is checked only after all 40 insertions, so every growth of the list lies behind
    // it.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(IndexOf(image, pages[i]), i);
    IMG_PAGE extra = NewPage(0);
    // Capacities run 4, 8, 12, 16, 24, 36, 54: with 54 pages the next insertion must grow.
    for (int i = 40; i < 54; ++i) ASSERT_EQ(IMG_ImageInsertPage(image, 0, NewPage(1)), 0);
    // The extra page was made beforehand because creating it needs memory too. The shortage ends
    // before the checks, which call the library again.
    MKDebugFailFrom(0);
    IMG_RESULT r = IMG_ImageInsertPage(image, 0, extra);
    MKDebugFailFrom(-1);
    EXPECT_EQ(r, IMG_E_OUT_OF_MEMORY);
    // The failed insertion must not have taken ownership; the same page goes in without trouble
    // once memory is back.
    EXPECT_EQ(IndexOf(image, extra), -2);
    EXPECT_EQ(image.Count(), 54u);
    EXPECT_EQ(IMG_ImageInsertPage(image, 0, extra), 0);
}

TEST(Images, InsertPageCopyLeavesTheGivenPageAlone) {
    LeakCheck leaks;
    ImageHolder image, other;
    IMG_PAGE owned = NewPage(5);
    ASSERT_EQ(IMG_ImageInsertPage(other, -1, owned), 0);
    IMG_PAGE free = NewPage(6);
    // IMG_ImageInsertPage would refuse this page because it already has an owner.
    ASSERT_EQ(IMG_ImageInsertPageCopy(image, -1, owned), 0);  // a page of another image may be copied
    ASSERT_EQ(IMG_ImageInsertPageCopy(image, 0, free), 0);
    ASSERT_EQ(IMG_ImageInsertPageCopy(image, 1, owned), 0);   // 6 5 5
    EXPECT_EQ(image.Count(), 3u);
    EXPECT_EQ(IndexOf(other, owned), 0);
    EXPECT_EQ(IndexOf(image, free), -2);
    const uint32_t levels[3] = {6, 5, 5};
    for (int32_t i = 0; i < 3; ++i) {
        IMG_PAGE copy = nullptr;
        ASSERT_EQ(IMG_ImageGetPage(image, i, &copy), 0);
        EXPECT_NE(copy, owned);
        EXPECT_NE(copy, free);
        EXPECT_EQ(IndexOf(image, copy), i);
        // Level 6 is expected as 0xFF000000 | 0x060606 = 0xFF060606, read from the last pixel of
        // the 2 by 2 page.
        EXPECT_EQ(Pixel(copy, 1, 1), 0xFF000000u | levels[i] * 0x010101u);
    }
    // The copy inside the image is one of its own; inserting a copy of it is fine too.
    IMG_PAGE first = nullptr;
    ASSERT_EQ(IMG_ImageGetPage(image, 0, &first), 0);
    // Index 3 equals the page count, so the copy goes to the end and the levels become 6 5 5 6.
    EXPECT_EQ(IMG_ImageInsertPageCopy(image, 3, first), 0);
    EXPECT_EQ(IMG_ImageInsertPageCopy(image, 5, free), IMG_E_INDEX_RANGE);
    EXPECT_EQ(IMG_ImageInsertPageCopy(image, 0, nullptr), IMG_E_INVALID_ARG);
    EXPECT_EQ(IMG_ImageInsertPageCopy(nullptr, 0, free), IMG_E_INVALID_ARG);
    uint32_t foreign[16] = {1};
    EXPECT_EQ(IMG_ImageInsertPageCopy(image, 0, reinterpret_cast<IMG_PAGE>(foreign)), IMG_E_INVALID_ARG);
    EXPECT_EQ(image.Count(), 4u);
    // No image ever took this page, so the test has to destroy it; the other original goes with
    // its image.
    IMG_PageDestroy(free);
}

TEST(Images, FailedCopyIsRecordedAndLeaksNothing) {
    LeakCheck leaks;
    ImageHolder image;
    IMG_PAGE page = NewPage(3);
    ASSERT_EQ(IMG_ImageInsertPage(image, -1, page), 0);
    // Memory runs out at each step in turn: the image keeps its one page, and its last status
    // (which a later removal reports) holds the failure.
    ShortageOptions options;
    options.limit = 100;
    // Starting from an error makes the final check for 0 meaningful: a call must have run and
    // succeeded.
    IMG_RESULT r = IMG_E_OUT_OF_MEMORY;
    const int64_t failed = ForEachFailedAllocation(
        [&] { return r = IMG_ImageInsertPageCopy(image, 0, page); },
        [&](IMG_RESULT) {
            // This runs after each failed attempt, when the list must still hold just the original
            // page.
            EXPECT_EQ(image.Count(), 1u);
            IMG_PAGE removed = nullptr;
            // The returned status is the recorded failure of the copy, so a caller can't take it
            // to mean that no page was handed over.
            EXPECT_EQ(IMG_ImageRemovePage(image, 0, &removed), IMG_E_OUT_OF_MEMORY);
            EXPECT_EQ(removed, page);  // the removal itself went through
            // The page goes back in so that the next attempt starts from the same list of one.
            ASSERT_EQ(IMG_ImageInsertPage(image, -1, page), 0);
        },
        options);
    EXPECT_GT(failed, 0);
    EXPECT_EQ(r, 0);
    // The attempt that finally succeeds adds one copy to the original.
    EXPECT_EQ(image.Count(), 2u);
}

// A page that is already decoded needs no work, and the indices 1 and -1 also succeed although
// IMG_ImageGetPage would refuse them.
TEST(Images, DecodePageOfDecodedOrMissingPages) {
    ImageHolder image;
    ASSERT_EQ(IMG_ImageInsertPage(image, -1, NewPage(1)), 0);
    EXPECT_EQ(IMG_ImageDecodePage(image, 0), 0);
    EXPECT_EQ(IMG_ImageDecodePage(image, 1), 0);
    EXPECT_EQ(IMG_ImageDecodePage(image, -1), 0);
    EXPECT_EQ(IMG_ImageDecodePage(nullptr, 0), IMG_E_INVALID_ARG);
}
