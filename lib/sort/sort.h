#pragma once
// Bounded tables of text keys with a 64-bit value each. Values travel
// with their keys and are never compared. Item numbers are 1-based.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/text/pstring.h"

// Sort modes of both tables.
constexpr std::uint8_t SortTextAscending = 0;
constexpr std::uint8_t SortTextDescending = 1;
constexpr std::uint8_t SortNumberAscending = 2;
constexpr std::uint8_t SortNumberDescending = 3;

struct TQuickSortItem {
    PString<160> Text;
    std::int64_t Value;
};

class TQuickSort {
public:
    static constexpr std::uint16_t MaxItems = 10000;

    TQuickSort();
    ~TQuickSort();
    TQuickSort(const TQuickSort&) = delete;
    TQuickSort& operator=(const TQuickSort&) = delete;

    void Clear();
    // Text cut to 160; false (Count unchanged) when full or out of memory.
    bool Add(std::string_view text, std::int64_t value);
    // Keeps at most `limit` items, those that come first in `mode`'s order:
    // when full, a new entry replaces the weakest item if it beats it.
    void AddLimited(std::string_view text, std::int64_t value, std::uint16_t limit, std::uint8_t mode);
    // Sorts items lo..hi (clamped to 1..Count) by mode.
    void Sort(std::uint16_t lo, std::uint16_t hi, std::uint8_t mode);

    // Item i, 1 <= i <= Count; an empty item outside that.
    const TQuickSortItem& Item(std::uint16_t i) const;

    std::uint16_t Count = 0;

private:
    std::vector<std::unique_ptr<TQuickSortItem>> Items;
};

// In memory only, so left aligned (a packed Value cannot be bound by reference).
struct TSortItem {
    PString<200> Key;
    std::int64_t Value;  // -1 marks an empty item
};

struct TSortKey {
    std::uint8_t WordIndex;  // field of the key (0 and 1: the first)
    std::uint8_t Mode;
};

class TSort {
public:
    static constexpr std::int32_t MaxCapacity = 250000;

    explicit TSort(std::int32_t capacity);
    ~TSort();
    TSort(const TSort&) = delete;
    TSort& operator=(const TSort&) = delete;

    // Drops all items; Capacity := min(n, 250000), all allocated at once.
    // False (Capacity 0) when the memory cannot be had.
    bool SetCapacity(std::int32_t n);
    // Key cut to 200; false when Count = Capacity.
    bool Add(std::string_view key, std::int64_t value);
    // Sorts items lo..hi (clamped to 1..Count); mode is the first level's order.
    void Sort(std::int32_t lo, std::int32_t hi, std::uint8_t mode);
    // True when key a belongs after key b (fields split by character 0).
    bool Compare(std::uint8_t level, std::string_view a, std::string_view b) const;

    // Item i, 1 <= i <= Capacity; an empty item (Value -1) outside that.
    const TSortItem& Item(std::int32_t i) const;

    std::int32_t Capacity = 0;
    std::int32_t Count = 0;
    TSortKey SortKeys[4] = {};  // levels 1..4 at [0]..[3]

private:
    std::vector<TSortItem> Items;
    std::uint8_t firstMode_ = 0;
};
