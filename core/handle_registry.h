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
// back down when it empties. Every operation takes a spin lock for a few dozen instructions:
// exports look handles up on every call, and two threads may work on two pages at once.
//
// It also remembers the last kRetired addresses it let go of, until the library hands the
// same address out again: a query-accepting export must not read a destroyed record's first
// word (freed memory) as a caller's format number.
class HandleSet {
public:
    static constexpr size_t kRetired = 64;

    // base holds baseCapacity slots, a power of two, all zero.
    constexpr HandleSet(uintptr_t* base, size_t baseCapacity)
        : m_base(base), m_baseCapacity(baseCapacity), m_slots(base), m_capacity(baseCapacity) {}
    HandleSet(const HandleSet&) = delete;
    HandleSet& operator=(const HandleSet&) = delete;
    // No destructor: the process's set must outlive every static that might still destroy a
    // page at exit, and a grown table is left to the process's end.

    // False when the table had to grow and memory was short; nothing is added then.
    [[nodiscard]] bool Insert(const void* address, HandleKind kind);
    // Takes the key out, if it is there, and remembers the address as retired.
    void Erase(const void* address, HandleKind kind);
    [[nodiscard]] bool Contains(const void* address, HandleKind kind) const;
    // True when the address was let go of lately and not handed out again.
    [[nodiscard]] bool IsRetired(const void* address) const;

    [[nodiscard]] size_t Count() const;
    [[nodiscard]] size_t Capacity() const;

private:
    class Lock;

    size_t Find(uintptr_t key) const;  // the key's slot, or m_capacity
    bool Rehash(size_t capacity);      // false when the new table cannot be had
    void ForgetRetired(uintptr_t address);

    uintptr_t* const m_base;
    const size_t m_baseCapacity;
    uintptr_t* m_slots;
    size_t m_capacity;
    size_t m_count = 0;
    uintptr_t m_retired[kRetired] = {};
    size_t m_nextRetired = 0;
    mutable std::atomic_flag m_lock;
};

// The process's set of live handles.
HandleSet& LiveHandles();

inline bool IsLivePage(const void* handle) {
    return handle && LiveHandles().Contains(handle, HandleKind::Page);
}
inline bool IsLiveImage(const void* handle) {
    return handle && LiveHandles().Contains(handle, HandleKind::Image);
}

#endif
