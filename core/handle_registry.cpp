// handle_registry.cpp: the open-addressed set of live handles and the process's instance.
#include "core/handle_registry.h"

#include <new>
#include <thread>

#include "vlmrt.h"

HandleSet::Slot g_liveHandleSlots[kLiveHandleBaseSlots];
constinit HandleSet g_liveHandles(g_liveHandleSlots, kLiveHandleBaseSlots);

class HandleSet::Lock {
public:
    explicit Lock(std::atomic_flag& flag) : m_flag(flag) {
        while (m_flag.test_and_set(std::memory_order_acquire))
            while (m_flag.test(std::memory_order_relaxed)) std::this_thread::yield();
    }
    ~Lock() { m_flag.clear(std::memory_order_release); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    std::atomic_flag& m_flag;
};

// A change to the table, under the lock: the sequence number is odd while it lasts, so that a
// lookup without the lock that overlaps it does not keep its answer.
class HandleSet::Change {
public:
    explicit Change(HandleSet& set) : m_set(set) {
        m_set.m_sequence.store(m_set.m_sequence.load(std::memory_order_relaxed) | kChanging,
                               std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
    }
    ~Change() {
        const uint32_t count = (m_set.m_sequence.load(std::memory_order_relaxed) & ~(kChanging | kGrown)) + kStep;
        const bool grown = m_set.m_slots.load(std::memory_order_relaxed) != m_set.m_base;
        m_set.m_sequence.store(count | (grown ? kGrown : 0), std::memory_order_release);
    }
    Change(const Change&) = delete;
    Change& operator=(const Change&) = delete;

private:
    HandleSet& m_set;
};

size_t HandleSet::Find(uintptr_t key) const {
    const Slot* slots = m_slots.load(std::memory_order_relaxed);
    const size_t mask = m_capacity - 1;
    for (size_t i = HomeOf(key, m_shift);; i = (i + 1) & mask) {
        const uintptr_t slot = slots[i].load(std::memory_order_relaxed);
        if (slot == key) return i;
        if (slot == 0) return m_capacity;
    }
}

bool HandleSet::ContainsLocked(uintptr_t key) const {
    Lock lock(m_lock);
    return Find(key) != m_capacity;
}

bool HandleSet::Rehash(size_t capacity) {
    Slot* slots = m_base;
    if (capacity != m_baseCapacity) {
        void* block = MKallocI(capacity * sizeof(Slot), 255);
        if (!block) return false;
        slots = static_cast<Slot*>(block);
        for (size_t i = 0; i < capacity; ++i) new (&slots[i]) Slot(0);
    } else {
        // Going back to the base table: its keys are stale, and the live ones are all in the
        // grown one. Slot by slot, as lookups without the lock may be reading it.
        for (size_t i = 0; i < capacity; ++i) slots[i].store(0, std::memory_order_relaxed);
    }
    Slot* old = m_slots.load(std::memory_order_relaxed);
    const size_t oldCapacity = m_capacity;
    const int shift = ShiftFor(capacity);
    for (size_t i = 0; i < oldCapacity; ++i) {
        const uintptr_t key = old[i].load(std::memory_order_relaxed);
        if (!key) continue;
        size_t j = HomeOf(key, shift);
        while (slots[j].load(std::memory_order_relaxed)) j = (j + 1) & (capacity - 1);
        slots[j].store(key, std::memory_order_relaxed);
    }
    m_slots.store(slots, std::memory_order_relaxed);
    m_capacity = capacity;
    m_shift = shift;
    if (old != m_base) MKfree(old);
    return true;
}

void HandleSet::ForgetRetired(uintptr_t address) {
    for (uintptr_t& r : m_retired)
        if (r == address) r = 0;
}

bool HandleSet::Insert(const void* address, HandleKind kind) {
    const uintptr_t key = KeyOf(address, kind);
    Lock lock(m_lock);
    if (Find(key) != m_capacity) return true;
    Change change(*this);
    // At most half full keeps probe runs short.
    if ((m_count + 1) * 2 > m_capacity && !Rehash(m_capacity * 2)) return false;
    Slot* slots = m_slots.load(std::memory_order_relaxed);
    size_t i = HomeOf(key, m_shift);
    while (slots[i].load(std::memory_order_relaxed)) i = (i + 1) & (m_capacity - 1);
    slots[i].store(key, std::memory_order_relaxed);
    ++m_count;
    ForgetRetired(reinterpret_cast<uintptr_t>(address));
    return true;
}

void HandleSet::Erase(const void* address, HandleKind kind) {
    const uintptr_t key = KeyOf(address, kind);
    Lock lock(m_lock);
    size_t hole = Find(key);
    if (hole == m_capacity) return;
    Change change(*this);
    // Backward shift: pull later keys of the run into the hole when their home lies at or
    // before it, so that every key stays reachable from its home without tombstones.
    Slot* slots = m_slots.load(std::memory_order_relaxed);
    const size_t mask = m_capacity - 1;
    for (size_t j = (hole + 1) & mask;; j = (j + 1) & mask) {
        const uintptr_t moving = slots[j].load(std::memory_order_relaxed);
        if (!moving) break;
        const size_t home = HomeOf(moving, m_shift);
        const bool homeInRun = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (homeInRun) continue;
        slots[hole].store(moving, std::memory_order_relaxed);
        hole = j;
    }
    slots[hole].store(0, std::memory_order_relaxed);
    --m_count;
    m_retired[m_nextRetired] = reinterpret_cast<uintptr_t>(address);
    m_nextRetired = (m_nextRetired + 1) % kRetired;
    // Shrinking is best effort: a table that cannot be had leaves the larger one in place.
    if (m_capacity > m_baseCapacity && m_count * 8 < m_capacity) (void)Rehash(m_capacity / 2);
}

bool HandleSet::IsRetired(const void* address) const {
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    if (!a) return false;
    Lock lock(m_lock);
    for (uintptr_t r : m_retired)
        if (r == a) return true;
    return false;
}

size_t HandleSet::Count() const {
    Lock lock(m_lock);
    return m_count;
}

size_t HandleSet::Capacity() const {
    Lock lock(m_lock);
    return m_capacity;
}
