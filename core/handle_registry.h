// handle_registry.h: the set of live pages and images. A handle is valid exactly when the
// library made it and has not destroyed it, which the set answers without reading through it.
#ifndef VLM_CORE_HANDLE_REGISTRY_H
#define VLM_CORE_HANDLE_REGISTRY_H

#include <atomic>
#include <cstddef>
#include <cstdint>

// Records come from the allocator and are at least 8-aligned, so the kind rides in the low
// bits of the key and a page is never mistaken for an image at the same address.
enum class HandleKind : uintptr_t { Page = 1, Image = 2 };

// An open-addressed set of (address, kind) keys with linear probing and backward-shift
// deletion, so lookups never wade through tombstones. It starts in a table its owner gives it
// (static storage for the process's set: no allocation, nothing a leak check sees, until more
// than half of it is used), doubles through the run-time allocator when it fills up and goes
// back down when it empties.
//
// Exports look handles up on every call and two threads may work on two pages at once, so
// the set is thread-safe and a lookup costs no more than a few loads: changes are made under a
// spin lock and bracketed by a sequence number (marked while a change is under way, and while a
// grown table is in use), and a lookup in the base table reads it without the lock, keeping its
// answer when the number was unmarked and the same before and after. The base table is never freed, so such a read is always of live
// memory; a lookup in a grown table, which a change may free, takes the lock.
//
// It also remembers the last kRetired addresses it let go of, until the library hands the
// same address out again: a query-accepting export must not read a destroyed record's first
// word (freed memory) as a caller's format number.
class HandleSet {
public:
    using Slot = std::atomic<uintptr_t>;
    static constexpr size_t kRetired = 64;

    // base holds baseCapacity slots, a power of two of at least 2, all zero.
    constexpr HandleSet(Slot* base, size_t baseCapacity)
        : m_base(base), m_baseCapacity(baseCapacity), m_baseShift(ShiftFor(baseCapacity)),
          m_slots(base), m_capacity(baseCapacity) {}
    HandleSet(const HandleSet&) = delete;
    HandleSet& operator=(const HandleSet&) = delete;
    // No destructor: the process's set must outlive every static that might still destroy a
    // page at exit, and a grown table is left to the process's end.

    // False when the table had to grow and memory was short; nothing is added then.
    [[nodiscard]] bool Insert(const void* address, HandleKind kind);
    // Takes the key out, if it is there, and remembers the address as retired.
    void Erase(const void* address, HandleKind kind);
    [[nodiscard]] bool Contains(const void* address, HandleKind kind) const {
        return ContainsIn(m_base, m_baseShift, m_baseCapacity, address, kind);
    }
    // The same for a set whose base table the caller knows at compile time (the process's
    // set): the probe then needs no loads of the table's place and size.
    template <size_t BaseCapacity>
    [[nodiscard]] bool ContainsWithBase(const Slot* base, const void* address, HandleKind kind) const {
        return ContainsIn(base, ShiftFor(BaseCapacity), BaseCapacity, address, kind);
    }
    // True when the address was let go of lately and not handed out again.
    [[nodiscard]] bool IsRetired(const void* address) const;

    [[nodiscard]] size_t Count() const;
    [[nodiscard]] size_t Capacity() const;

private:
    class Lock;
    class Change;

    // The low bits of the sequence number: a change is under way; the table in use is a grown
    // one. Each change moves the number on by kStep.
    static constexpr uint32_t kChanging = 1, kGrown = 2, kStep = 4;

    static constexpr int ShiftFor(size_t capacity) {
        int shift = 64;
        while (capacity > 1) capacity >>= 1, --shift;
        return shift;
    }
    static uintptr_t KeyOf(const void* address, HandleKind kind) {
        return reinterpret_cast<uintptr_t>(address) | uintptr_t(kind);
    }
    // Fibonacci hashing: the top bits of the product mix every bit of the address, so records
    // the allocator places at regular strides still spread over the table.
    static size_t HomeOf(uintptr_t key, int shift) {
        return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> shift);
    }
    // The table is never full, so a run always ends at an empty slot, even one read while it
    // changes.
    static bool Probe(const Slot* slots, int shift, size_t mask, uintptr_t key) {
        for (size_t i = HomeOf(key, shift);; i = (i + 1) & mask) {
            const uintptr_t slot = slots[i].load(std::memory_order_relaxed);
            if (slot == key) return true;
            if (slot == 0) return false;
        }
    }

    bool ContainsIn(const Slot* base, int shift, size_t capacity, const void* address, HandleKind kind) const {
        const uintptr_t key = KeyOf(address, kind);
        const uint32_t before = m_sequence.load(std::memory_order_acquire);
        if ((before & (kChanging | kGrown)) == 0) {
            const bool found = Probe(base, shift, capacity - 1, key);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (m_sequence.load(std::memory_order_relaxed) == before) return found;
        }
        return ContainsLocked(key);
    }
    bool ContainsLocked(uintptr_t key) const;
    size_t Find(uintptr_t key) const;  // the key's slot, or m_capacity; under the lock
    bool Rehash(size_t capacity);      // false when the new table cannot be had
    void ForgetRetired(uintptr_t address);

    Slot* const m_base;
    const size_t m_baseCapacity;
    const int m_baseShift;
    std::atomic<Slot*> m_slots;
    size_t m_capacity;
    int m_shift = m_baseShift;
    size_t m_count = 0;
    std::atomic<uint32_t> m_sequence{0};
    uintptr_t m_retired[kRetired] = {};
    size_t m_nextRetired = 0;
    mutable std::atomic_flag m_lock;
};

// The process's set of live handles, reached without a call: exports ask it on every call, so
// its base table's place and size are known here and a lookup is a hash, one slot and the
// sequence number.
inline constexpr size_t kLiveHandleBaseSlots = 1024;  // room for 512 handles before any allocation
extern HandleSet::Slot g_liveHandleSlots[kLiveHandleBaseSlots];
extern HandleSet g_liveHandles;
inline HandleSet& LiveHandles() { return g_liveHandles; }

inline bool IsLiveHandle(const void* handle, HandleKind kind) {
    return handle && g_liveHandles.ContainsWithBase<kLiveHandleBaseSlots>(g_liveHandleSlots, handle, kind);
}
inline bool IsLivePage(const void* handle) { return IsLiveHandle(handle, HandleKind::Page); }
inline bool IsLiveImage(const void* handle) { return IsLiveHandle(handle, HandleKind::Image); }

#endif
