// handle_registry.cpp: the open-addressed set of live handles and the process's instance.
#include "core/handle_registry.h"

#include <bit>
#include <cstring>
#include <thread>

#include "vlmrt.h"

namespace {

// Room for 512 live handles before the first allocation.
constexpr size_t kBaseSlots = 1024;
uintptr_t g_baseSlots[kBaseSlots];
constinit HandleSet g_liveHandles(g_baseSlots, kBaseSlots);

uintptr_t KeyOf(const void* address, HandleKind kind) {
    return reinterpret_cast<uintptr_t>(address) | uintptr_t(kind);
}

// Fibonacci hashing: the top bits of the product mix every bit of the address, so records
// the allocator places at regular strides still spread over the table.
size_t HomeOf(uintptr_t key, size_t capacity) {
    const int shift = 64 - std::countr_zero(capacity);
    return shift >= 64 ? 0 : size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> shift);
}

}  // namespace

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

HandleSet& LiveHandles() { return g_liveHandles; }

size_t HandleSet::Find(uintptr_t key) const {
    const size_t mask = m_capacity - 1;
    for (size_t i = HomeOf(key, m_capacity);; i = (i + 1) & mask) {
        if (m_slots[i] == key) return i;
        if (m_slots[i] == 0) return m_capacity;  // the table is never full
    }
}

bool HandleSet::Rehash(size_t capacity) {
    uintptr_t* slots = m_base;
    if (capacity != m_baseCapacity) {
        slots = static_cast<uintptr_t*>(MKallocI(capacity * sizeof(uintptr_t), 255));
        if (!slots) return false;
    }
    uintptr_t* old = m_slots;
    const size_t oldCapacity = m_capacity;
    // Going back to the base table: its keys are stale, and the live ones are all in `old`.
    std::memset(slots, 0, capacity * sizeof(uintptr_t));
    m_slots = slots;
    m_capacity = capacity;
    for (size_t i = 0; i < oldCapacity; ++i) {
        if (!old[i]) continue;
        size_t j = HomeOf(old[i], capacity);
        while (slots[j]) j = (j + 1) & (capacity - 1);
        slots[j] = old[i];
    }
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
    // At most half full keeps probe runs short.
    if ((m_count + 1) * 2 > m_capacity && !Rehash(m_capacity * 2)) return false;
    size_t i = HomeOf(key, m_capacity);
    while (m_slots[i]) i = (i + 1) & (m_capacity - 1);
    m_slots[i] = key;
    ++m_count;
    ForgetRetired(reinterpret_cast<uintptr_t>(address));
    return true;
}

void HandleSet::Erase(const void* address, HandleKind kind) {
    const uintptr_t key = KeyOf(address, kind);
    Lock lock(m_lock);
    size_t hole = Find(key);
    if (hole == m_capacity) return;
    // Backward shift: pull later keys of the run into the hole when their home lies at or
    // before it, so that every key stays reachable from its home without tombstones.
    const size_t mask = m_capacity - 1;
    for (size_t j = (hole + 1) & mask; m_slots[j]; j = (j + 1) & mask) {
        const size_t home = HomeOf(m_slots[j], m_capacity);
        const bool homeInRun = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (homeInRun) continue;
        m_slots[hole] = m_slots[j];
        hole = j;
    }
    m_slots[hole] = 0;
    --m_count;
    m_retired[m_nextRetired] = reinterpret_cast<uintptr_t>(address);
    m_nextRetired = (m_nextRetired + 1) % kRetired;
    // Shrinking is best effort: a table that cannot be had leaves the larger one in place.
    if (m_capacity > m_baseCapacity && m_count * 8 < m_capacity) (void)Rehash(m_capacity / 2);
}

bool HandleSet::Contains(const void* address, HandleKind kind) const {
    const uintptr_t key = KeyOf(address, kind);
    Lock lock(m_lock);
    return Find(key) != m_capacity;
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
