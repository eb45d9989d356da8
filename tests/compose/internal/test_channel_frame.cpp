// test_channel_frame.cpp: the channel exports' checks of page states, in the order of the
// house: a page waiting to be decoded, then one with its device context out, before the format,
// the channel and the other arguments; the copy checks its source before its destination.
#include "core/page.h"
#include "test_util.h"

namespace {

enum class State { Waiting, DcOut };

struct StateScope {
    CorePage* page;
    State state;
    int dc = 0;
    StateScope(IMG_PAGE handle, State s) : page(AsPage(handle)), state(s) {
        if (state == State::Waiting)
            page->rec.decodeIndex = 0;
        else
            page->dcState.dc = &dc;
    }
    ~StateScope() {
        page->rec.decodeIndex = -1;
        page->dcState.dc = nullptr;
    }
    IMG_RESULT Status() const { return state == State::Waiting ? IMG_E_PAGE_NOT_DECODED : IMG_E_PAGE_DC_IN_USE; }
};

}  // namespace

TEST(ChannelFrame, PageStatesComeBeforeFormatsAndArguments) {
    for (State state : {State::Waiting, State::DcOut}) {
        PageHolder indexed(4, 4, IMG_PIXFMT_INDEXED8, 0), rgb(4, 4, IMG_PIXFMT_BGR24, 0);
        uint32_t value = 0;
        IMG_PAGE out = nullptr;
        {
            // Channel 3 of an indexed page and channel 9 are refused too, but only after the state.
            StateScope s(indexed, state);
            EXPECT_EQ(IMG_PageGetChannel(indexed, 0, 0, 9, &value), s.Status());
            EXPECT_EQ(IMG_PageSetChannel(indexed, 0, 0, 3, 1), s.Status());
            EXPECT_EQ(IMG_PageFillChannel(indexed, nullptr, 9, 1), s.Status());
            EXPECT_EQ(IMG_PageSwapChannels(indexed, 99), s.Status());
            EXPECT_EQ(IMG_PageSplit3(indexed, &out, nullptr, nullptr, 99), s.Status());
            EXPECT_EQ(IMG_PageCopyChannel(rgb, 0, indexed, 9, nullptr, nullptr), s.Status()) << "the source";
            EXPECT_EQ(IMG_PageCopyChannel(indexed, 0, rgb, 0, nullptr, nullptr), s.Status()) << "the destination";
        }
        {
            // With both pages in a state the source's answers.
            StateScope d(indexed, state == State::Waiting ? State::DcOut : State::Waiting);
            StateScope s(rgb, state);
            EXPECT_EQ(IMG_PageCopyChannel(indexed, 0, rgb, 0, nullptr, nullptr), s.Status());
        }
        EXPECT_EQ(out, nullptr);
    }
}
