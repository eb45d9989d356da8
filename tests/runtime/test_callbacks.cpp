// Tests of the progress objects: the events a caller's function receives, stopping, and the
// cascade's mapping of sub-steps into one range.
#include <gtest/gtest.h>

#include <stddef.h>

#include <vector>

#include "vlmrt.h"

namespace {

// Each entry is one call of the callback. The equality operator lets a test compare a whole
// sequence at once, and without a constructor the struct stays an aggregate, so expected lists can
// be written as {event, value} pairs.
struct Event {
    uint32_t event;
    uint32_t value;
    bool operator==(const Event& other) const {
        return event == other.event && value == other.value;
    }
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Event; otherwise a failed comparison would print raw bytes.
void PrintTo(const Event& e, std::ostream* out) { *out << "{" << e.event << ", " << e.value << "}"; }

// Records every event; answers 0 to the progress event number stopAt (1-based) and later ones.
struct Recorder {
    std::vector<Event> events;
    int stopAt = 0;  // 0: never
    // Start and finish events are not counted here, so stopAt refers to progress events alone.
    int progressSeen = 0;

    // Static, so that it can be passed as a plain function pointer; the recorder travels as an
    // integer in the user value. The Recorder must therefore stay at the same address for as long
    // as a progress object may call it.
    static int32_t Callback(uint32_t event, uint32_t value, int64_t user) {
        Recorder* self = (Recorder*)(intptr_t)user;
        self->events.push_back({event, value});
        if (event != IMG_EVENT_PROGRESS) return 1;
        ++self->progressSeen;
        // With stopAt 3 the first two progress events get 1, the third and any later one 0.
        // Answering 0 repeatedly lets progressSeen show whether the library asks again after a
        // stop.
        return self->stopAt && self->progressSeen >= self->stopAt ? 0 : 1;
    }
    int64_t User() { return (int64_t)(intptr_t)this; }

    std::vector<uint32_t> Progress() const {
        std::vector<uint32_t> values;
        for (const Event& e : events)
            if (e.event == IMG_EVENT_PROGRESS) values.push_back(e.value);
        return values;
    }
    int Count(uint32_t event) const {
        int n = 0;
        for (const Event& e : events) n += e.event == event;
        return n;
    }
};

// ---------------------------------------------------------------------------------------------
// DCallback.

TEST(DCallbackTest, FieldsTheCallersReadDirectly) {
    Recorder r;
    DCallback cb(Recorder::Callback, r.User());
    EXPECT_EQ(cb.m_func, &Recorder::Callback);
    EXPECT_EQ(cb.m_user, r.User());
    // Callers read these fields by position, so a changed layout fails at compile time.
    static_assert(offsetof(DCallback, m_func) == 0 && offsetof(DCallback, m_user) == 8,
                  "function and user value come first");
}

// In the expected lists event 1 is a start with its total, 2 a progress with the position reached,
// and 3 a finish with the last position. The lambdas capture nothing, which is what lets them
// convert to the plain function pointer in run.
TEST(DCallbackTest, EventSequences) {
    struct Case {
        const char* name;
        void (*run)(DCallback&);
        std::vector<Event> expected;
    };
    const Case cases[] = {
        {"rows",
         [](DCallback& cb) {
             // Only the first argument shows up in the events: the total is 3 and the ticks report
             // 1, 2, 3.
             cb.Start(3, 640, 3);
             for (int i = 0; i < 3; ++i) EXPECT_NE(cb.Tick(1), 0);
             cb.Finish();
         },
         {{1, 3}, {2, 1}, {2, 2}, {2, 3}, {3, 3}}},
        {"steps, clamped to the total",
         [](DCallback& cb) {
             // The second tick would reach 3 + 3 = 6 and is held at the total 4. A tick of 0 moves
             // nothing but still sends an event, so the caller gets another chance to stop.
             cb.Start(4, 1);
             cb.Tick(3);
             cb.Tick(3);
             cb.Tick(0);
             cb.Finish();
         },
         {{1, 4}, {2, 3}, {2, 4}, {2, 4}, {3, 4}}},
        {"finish only once, and only after a start",
         [](DCallback& cb) {
             // This first call must stay silent because nothing has been started. After the start,
             // the first finish reports position 0, as there was no tick, and the second sends
             // nothing.
             cb.Finish();
             cb.Start(2, 1);
             cb.Finish();
             cb.Finish();
         },
         {{1, 2}, {3, 0}}},
        {"a new start begins again",
         [](DCallback& cb) {
             cb.Start(2, 1);
             cb.Tick(2);
             cb.Finish();
             // The position has to restart at 0 here: the next tick reports 1, not 2 + 1 = 3.
             cb.Start(5, 1);
             cb.Tick(1);
             cb.Finish();
         },
         {{1, 2}, {2, 2}, {3, 2}, {1, 5}, {2, 1}, {3, 1}}},
        {"large counts do not wrap",
         [](DCallback& cb) {
             // 0xFFFFFFF0 + 0x100 is 0x1000000F0, which 32 bits would cut to 0xF0. The sum has to
             // be clamped to the total before it is narrowed.
             cb.Start(0xFFFFFFFFu, 1);
             cb.Tick(0xFFFFFFF0u);
             cb.Tick(0x100u);
         },
         {{1, 0xFFFFFFFFu}, {2, 0xFFFFFFF0u}, {2, 0xFFFFFFFFu}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        DCallback cb;
        // Installs the function after default construction, where the other tests mostly use the
        // constructor.
        cb.SetExtCallBack(Recorder::Callback, r.User());
        c.run(cb);
        EXPECT_EQ(r.events, c.expected);
    }
}

// A stop asked at tick k is reported by that tick and by every later one, without asking the
// caller again; the finish event still comes.
TEST(DCallbackTest, StopAtAnyTickSticks) {
    for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE(k);
        Recorder r;
        r.stopAt = k;
        DCallback cb(Recorder::Callback, r.User());
        cb.Start(5, 1);
        for (int tick = 1; tick <= 5; ++tick) EXPECT_EQ(cb.Tick(1) != 0, tick < k) << tick;
        // For k = 3, ticks 1 and 2 go on and ticks 3 to 5 return 0, yet the recorder has seen just
        // 3 progress events. The refused ticks do not advance the position either, so the finish
        // below carries k.
        EXPECT_EQ(r.progressSeen, k);
        cb.Finish();
        EXPECT_EQ(r.Count(IMG_EVENT_FINISH), 1);
        EXPECT_EQ(r.events.back(), (Event{3, (uint32_t)k}));

        // The recorder needs resetting as well: progressSeen is already k, so with the old stopAt
        // it would answer 0 again and hide whether Start cleared the stop.
        r.stopAt = 0;  // a new start forgets the stop
        cb.Start(5, 1);
        EXPECT_NE(cb.Tick(1), 0);
    }
}

TEST(DCallbackTest, WithoutAFunctionTicksNeverStop) {
    DCallback cb;
    cb.Start(2, 1);
    EXPECT_NE(cb.Tick(1), 0);
    EXPECT_NE(cb.Tick(100), 0);
    cb.Finish();
    // A user value without a function changes nothing, and a tick before any start also reports
    // that work may go on.
    DCallback other(nullptr, 1234);
    EXPECT_NE(other.Tick(1), 0);
}

// ---------------------------------------------------------------------------------------------
// DCallbackCascade.

// Runs count sub-steps of subSteps ticks each, reporting into the cascade the way operations do.
void RunCascade(DCallbackCascade& cascade, uint32_t count, uint32_t range, uint32_t subSteps) {
    cascade.InitInternalCallBack(count, range);
    for (uint32_t index = 0; index < count; ++index) {
        // Announces the sub-step, which itself sends a progress event; a 0 means stop before doing
        // any of its work.
        if (!cascade.CheckInternalCallBack(index)) break;
        // The cascade acts as this sub-step's caller: its static Callback receives the events, and
        // UserValue identifies which cascade they belong to.
        DCallback sub(DCallbackCascade::Callback, cascade.UserValue());
        sub.Start(subSteps, 1);
        bool stopped = false;
        for (uint32_t i = 0; i < subSteps && !stopped; ++i) stopped = sub.Tick(1) == 0;
        sub.Finish();
        if (stopped) break;
    }
    // Both breaks lead here, so a stopped run also sends its single finish event.
    cascade.FinishInternalCallBack();
}

TEST(DCallbackCascadeTest, SubStepsMapIntoOneRange) {
    struct Case {
        uint32_t count, range, subSteps;
    };
    // The range 0xFFFFFFFF makes index * range exceed 32 bits. In the last case 500 ticks share 10
    // values, so many neighbours are equal; hence the order check below allows equality.
    const Case cases[] = {{3, 10000, 7}, {1, 1000, 4}, {4, 1000000, 3},
                          {7, 0xFFFFFFFFu, 1000}, {5, 10, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.subSteps << " in " << c.range);
        Recorder r;
        DCallbackCascade cascade(Recorder::Callback, r.User());
        RunCascade(cascade, c.count, c.range, c.subSteps);

        ASSERT_FALSE(r.events.empty());
        EXPECT_EQ(r.events.front(), (Event{1, c.range}));
        EXPECT_EQ(r.Count(IMG_EVENT_START), 1) << "sub-steps' starts stay inside";
        EXPECT_EQ(r.Count(IMG_EVENT_FINISH), 1) << "sub-steps' finishes stay inside";
        EXPECT_EQ(r.events.back().event, IMG_EVENT_FINISH);

        // Every announcement and every tick reaches the caller.
        const std::vector<uint32_t> progress = r.Progress();
        // For 3 sub-steps of 7 ticks this is 3 * (1 + 7) = 24 events. It is an assertion because
        // the checks below index by this layout.
        ASSERT_EQ(progress.size(), c.count * (1 + c.subSteps));
        for (size_t i = 1; i < progress.size(); ++i)
            ASSERT_LE(progress[i - 1], progress[i]) << "at " << i;
        EXPECT_LE(progress.back(), c.range);
        EXPECT_EQ(progress.back(), c.range) << "a completed run reaches the end of the range";

        // Sub-step index starts at index * range / count, with nothing of it done yet.
        for (uint32_t index = 0; index < c.count; ++index)
            EXPECT_EQ(progress[index * (1 + c.subSteps)], (uint64_t)index * c.range / c.count);
        // Half-way through a sub-step lies half-way through its share.
        const uint32_t half = c.subSteps / 2;
        // An odd tick count has no tick exactly half-way. Entry 0 is the announcement, so entry
        // half is tick number half: 4 ticks in 1000 give progress[2] = 500.
        if (c.subSteps % 2 == 0) {
            EXPECT_EQ(progress[half], (uint32_t)((uint64_t)c.range / 2 / c.count));
        }
    }
}

// A sub-step that goes back, repeats an index or overshoots never moves the caller's value
// backwards or past the range.
TEST(DCallbackCascadeTest, ValuesNeverDecreaseOrExceedTheRange) {
    Recorder r;
    DCallbackCascade cascade(Recorder::Callback, r.User());
    // Each of the two steps has a share of 50, so step 1 covers 50 to 100.
    cascade.InitInternalCallBack(2, 100);
    const int64_t user = cascade.UserValue();
    cascade.CheckInternalCallBack(1);
    DCallbackCascade::Callback(IMG_EVENT_START, 10, user);
    // 8 of 10 within step 1 gives 50 + 50 * 8 / 10 = 90, the value that the following smaller ones
    // are held at.
    DCallbackCascade::Callback(IMG_EVENT_PROGRESS, 8, user);
    cascade.CheckInternalCallBack(0);                           // back to an earlier step
    DCallbackCascade::Callback(IMG_EVENT_PROGRESS, 50, user);  // overshoots its total (0)
    cascade.CheckInternalCallBack(1);
    DCallbackCascade::Callback(IMG_EVENT_START, 4, user);
    // 400 is held to the new total 4, which completes step 1 and gives 100.
    DCallbackCascade::Callback(IMG_EVENT_PROGRESS, 400, user);
    cascade.CheckInternalCallBack(7);  // past the last step
    cascade.FinishInternalCallBack();
    EXPECT_EQ(r.Progress(), (std::vector<uint32_t>{50, 90, 90, 90, 90, 100, 100}));
}

TEST(DCallbackCascadeTest, StopInsideASubStepEndsTheRun) {
    // Each sub-step sends one announcement and three ticks, so events 1, 5 and 9 are announcements
    // and 2 is a tick. Both ways out of RunCascade are taken.
    for (int k : {1, 2, 5, 9}) {
        SCOPED_TRACE(k);
        Recorder r;
        r.stopAt = k;
        DCallbackCascade cascade(Recorder::Callback, r.User());
        RunCascade(cascade, 3, 10000, 3);  // 12 progress events when nothing stops
        EXPECT_EQ(r.progressSeen, k);
        // The stop outlasts FinishInternalCallBack, both for announcements and for events coming
        // from a sub-step.
        EXPECT_EQ(cascade.CheckInternalCallBack(2), 0);
        EXPECT_EQ(DCallbackCascade::Callback(IMG_EVENT_PROGRESS, 1, cascade.UserValue()), 0);
        EXPECT_EQ(r.progressSeen, k) << "the caller is not asked again";
        EXPECT_EQ(r.Count(IMG_EVENT_FINISH), 1);
    }
}

TEST(DCallbackCascadeTest, WithoutAFunctionNothingStops) {
    DCallbackCascade cascade;
    cascade.InitInternalCallBack(2, 100);
    EXPECT_NE(cascade.CheckInternalCallBack(0), 0);
    EXPECT_NE(DCallbackCascade::Callback(IMG_EVENT_PROGRESS, 1, cascade.UserValue()), 0);
    cascade.FinishInternalCallBack();
}

// ---------------------------------------------------------------------------------------------
// DCallbackCascade2DCallback.

TEST(DCallbackCascade2DCallbackTest, ForwardsIntoADCallback) {
    Recorder r;
    DCallback target(Recorder::Callback, r.User());
    const int64_t user = (int64_t)(intptr_t)&target;
    EXPECT_NE(DCallbackCascade2DCallback(IMG_EVENT_START, 10, user), 0);
    // The incoming values are positions, while DCallback ticks are advances: 4, 4, 2, 10 must act
    // as advances of 4, 0, 0 and 6.
    EXPECT_NE(DCallbackCascade2DCallback(IMG_EVENT_PROGRESS, 4, user), 0);
    EXPECT_NE(DCallbackCascade2DCallback(IMG_EVENT_PROGRESS, 4, user), 0);  // no advance
    EXPECT_NE(DCallbackCascade2DCallback(IMG_EVENT_PROGRESS, 2, user), 0);  // never back
    EXPECT_NE(DCallbackCascade2DCallback(IMG_EVENT_PROGRESS, 10, user), 0);
    // The 0 passed here is not what the caller sees; the finish carries the target's own position,
    // 10.
    DCallbackCascade2DCallback(IMG_EVENT_FINISH, 0, user);
    EXPECT_EQ(r.events, (std::vector<Event>{{1, 10}, {2, 4}, {2, 4}, {2, 4}, {2, 10}, {3, 10}}));
}

// The usual chain: a cascade whose caller is a page's DCallback.
TEST(DCallbackCascade2DCallbackTest, CascadeIntoAPageCallbackAndStop) {
    Recorder r;
    r.stopAt = 4;
    DCallback page(Recorder::Callback, r.User());
    DCallbackCascade cascade(DCallbackCascade2DCallback, (int64_t)(intptr_t)&page);
    cascade.InitInternalCallBack(2, 100);
    EXPECT_NE(cascade.CheckInternalCallBack(0), 0);  // progress 0
    // Events now pass from sub to cascade to page to recorder, and the answer comes back the same
    // way.
    DCallback sub(DCallbackCascade::Callback, cascade.UserValue());
    sub.Start(4, 1);
    EXPECT_NE(sub.Tick(2), 0);  // 25
    EXPECT_NE(sub.Tick(2), 0);  // 50
    sub.Finish();
    EXPECT_EQ(cascade.CheckInternalCallBack(1), 0);  // 50: the page's caller says stop
    // The sub-step gets 0 from the stopped cascade, and no fifth progress event appears in the
    // list below.
    EXPECT_EQ(sub.Tick(1), 0);
    cascade.FinishInternalCallBack();
    EXPECT_EQ(r.events, (std::vector<Event>{{1, 100}, {2, 0}, {2, 25}, {2, 50}, {2, 50}, {3, 50}}));
}

}  // namespace
