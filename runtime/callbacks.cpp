// callbacks.cpp: progress objects. DCallback turns Start/Tick/Finish into a caller's events;
// DCallbackCascade folds the progress of several sub-steps into one range.
//
// Every progress event reaches the caller's function (no throttling), so that a request to
// stop is seen at whichever step it is made. The answers to start and finish events are not
// used: only a progress event can stop an operation.
#include "vlmrt.h"

namespace {

uint32_t AddClamped(uint32_t done, uint32_t n, uint32_t total) {
    uint64_t sum = (uint64_t)done + n;
    return sum < total ? (uint32_t)sum : total;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// DCallback.

DCallback::DCallback() : DCallback(nullptr, 0) {}

DCallback::DCallback(IMG_CALLBACK func, int64_t user)
    : m_func(func), m_user(user), m_total(0), m_done(0), m_started(0), m_stopped(0) {}

void DCallback::SetExtCallBack(IMG_CALLBACK func, int64_t user) {
    m_func = func;
    m_user = user;
}

// The caller counts in steps of its own choosing, so step only says how it will tick.
void DCallback::Start(uint32_t total, uint32_t step) {
    m_total = total;
    m_done = 0;
    m_started = 1;
    m_stopped = 0;
    if (m_func) m_func(IMG_EVENT_START, total, m_user);
}

// Pixel loops: one step per row; width and the row total only describe the work.
void DCallback::Start(uint32_t steps, uint32_t width, uint32_t total) { Start(steps, 1u); }

int32_t DCallback::Tick(uint32_t n) {
    if (!m_func) return 1;
    if (m_stopped) return 0;
    m_done = AddClamped(m_done, n, m_total);
    if (m_func(IMG_EVENT_PROGRESS, m_done, m_user) == 0) {
        m_stopped = 1;
        return 0;
    }
    return 1;
}

void DCallback::Finish() {
    if (!m_started) return;
    m_started = 0;
    if (m_func) m_func(IMG_EVENT_FINISH, m_done, m_user);
}

// ---------------------------------------------------------------------------------------------
// DCallbackCascade.

DCallbackCascade::DCallbackCascade() : DCallbackCascade(nullptr, 0) {}

DCallbackCascade::DCallbackCascade(IMG_CALLBACK func, int64_t user)
    : m_func(func), m_user(user), m_count(0), m_range(0), m_index(0), m_subTotal(0),
      m_reported(0), m_started(0), m_stopped(0) {}

void DCallbackCascade::SetExtCallBack(IMG_CALLBACK func, int64_t user) {
    m_func = func;
    m_user = user;
}

void DCallbackCascade::InitInternalCallBack(uint32_t count, uint32_t range) {
    m_count = count ? count : 1;
    m_range = range;
    m_index = 0;
    m_subTotal = 0;
    m_reported = 0;
    m_started = 1;
    m_stopped = 0;
    if (m_func) m_func(IMG_EVENT_START, range, m_user);
}

namespace {

// Where sub-step index, done of subTotal steps into it, lies in the caller's range. The
// products stay below 2^64: index <= count and done <= subTotal.
uint32_t MapProgress(uint32_t index, uint32_t count, uint32_t done, uint32_t subTotal,
                     uint32_t range) {
    if (index >= count) return range;
    uint64_t inside = subTotal ? (uint64_t)done * range / subTotal : 0;
    return (uint32_t)(((uint64_t)index * range + inside) / count);
}

// Reports value (never below what was reported before); 0 when the caller asked to stop.
int32_t Report(DCallbackCascade& c, uint32_t value) {
    if (c.m_stopped) return 0;
    if (value > c.m_reported) c.m_reported = value;
    if (!c.m_func) return 1;
    if (c.m_func(IMG_EVENT_PROGRESS, c.m_reported, c.m_user) == 0) {
        c.m_stopped = 1;
        return 0;
    }
    return 1;
}

}  // namespace

int32_t DCallbackCascade::CheckInternalCallBack(uint32_t index) {
    m_index = index < m_count ? index : m_count;
    m_subTotal = 0;
    return Report(*this, MapProgress(m_index, m_count, 0, 0, m_range));
}

void DCallbackCascade::FinishInternalCallBack() {
    if (!m_started) return;
    m_started = 0;
    if (m_func) m_func(IMG_EVENT_FINISH, m_reported, m_user);
}

int32_t DCallbackCascade::Callback(uint32_t event, uint32_t value, int64_t user) {
    DCallbackCascade* cascade = (DCallbackCascade*)(intptr_t)user;
    if (!cascade) return 1;
    switch (event) {
    case IMG_EVENT_START:
        cascade->m_subTotal = value;
        return cascade->m_stopped ? 0 : 1;
    case IMG_EVENT_PROGRESS: {
        uint32_t done = value < cascade->m_subTotal ? value : cascade->m_subTotal;
        return Report(*cascade, MapProgress(cascade->m_index, cascade->m_count, done,
                                            cascade->m_subTotal, cascade->m_range));
    }
    default:
        return cascade->m_stopped ? 0 : 1;
    }
}

// ---------------------------------------------------------------------------------------------

int32_t DCallbackCascade2DCallback(uint32_t event, uint32_t value, int64_t user) {
    DCallback* callback = (DCallback*)(intptr_t)user;
    if (!callback) return 1;
    switch (event) {
    case IMG_EVENT_START:
        callback->Start(value, 1u);
        return 1;
    case IMG_EVENT_PROGRESS:
        return callback->Tick(value > callback->m_done ? value - callback->m_done : 0);
    case IMG_EVENT_FINISH:
        callback->Finish();
        return 1;
    default:
        return 1;
    }
}
