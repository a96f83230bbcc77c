/*
 * Holds two kinds of text table and sorts them in place. Both Sort methods clamp a 1-based range,
 * turn it into 0-based bounds and hand one shared range sorter three small functions: to view a
 * key, to copy it, and to tell whether one key belongs after another. One table grows item by item
 * and swaps pointers; the other fills slots allocated up front and compares keys field by field.
 * Equal keys may change places.
 */
#include "lib/sort/sort.h"

#include <new>
#include <string>
#include <utility>

#include "lib/text/strings.h"

namespace {

// Largest power-of-two exponent of n, for the depth budget.
int Log2(std::ptrdiff_t n) {
    int r = 0;
    while (n > 1) {
        n >>= 1;
        ++r;
    }
    return r;
}

// Sorts v[lo..hi] so that no item belongs after a later one.
// view(item) gives a cheap key, own(item) a copy that survives swaps, and
// after(a, b) tells whether a belongs after b. Middle pivot, Hoare scans;
// the smaller side is sorted first and the larger one looped on, so the
// stack stays O(log n); a range that partitions badly too often is
// finished by heapsort, so time stays n log n.
template <class T, class View, class Own, class After>
class RangeSorter {
public:
    RangeSorter(std::vector<T>& v, View view, Own own, After after) : v_(v), view_(view), own_(own), after_(after) {}

    void Run(std::ptrdiff_t lo, std::ptrdiff_t hi) {
        // A range of 1000 items gets 2 * 9 + 4 = 22 partitions along any one path before heapsort
        // takes over.
        if (hi > lo) Sort(lo, hi, 2 * Log2(hi - lo + 1) + 4);
    }

private:
    void Sort(std::ptrdiff_t lo, std::ptrdiff_t hi, int budget) {
        while (hi > lo) {
            if (budget-- <= 0) {
                HeapSort(lo, hi);
                return;
            }
            // The pivot is a copy because the swaps below may move the item it came from. The view
            // on the next line points into this copy, which has to outlive it.
            const auto pivotOwned = own_(v_[static_cast<std::size_t>(lo + (hi - lo) / 2)]);
            const auto pivot = view_(pivotOwned);
            // Both scans stop at items equal to the pivot, which splits runs of duplicates evenly.
            // For 3 1 2 ascending the pivot is 1: i stays on 3, j moves back to 1, the swap gives
            // 1 3 2, and the pass ends with i = 1, j = 0.
            std::ptrdiff_t i = lo, j = hi;
            do {
                while (i <= hi && after_(pivot, view_(At(i)))) ++i;
                while (j >= lo && after_(view_(At(j)), pivot)) --j;
                if (i <= j) {
                    if (i != j) std::swap(At(i), At(j));
                    ++i;
                    --j;
                }
            } while (i <= j);
            if (j - lo < hi - i) {
                Sort(lo, j, budget);
                lo = i;
            } else {
                Sort(i, hi, budget);
                hi = j;
            }
        }
    }

    // Indices are relative to base. The item that belongs last rises to the root, and n bounds the
    // heap, so sorted items behind it stay untouched.
    void SiftDown(std::ptrdiff_t base, std::ptrdiff_t root, std::ptrdiff_t n) {
        for (;;) {
            std::ptrdiff_t child = 2 * root + 1;
            if (child >= n) return;
            if (child + 1 < n && after_(view_(At(base + child + 1)), view_(At(base + child)))) ++child;
            if (!after_(view_(At(base + child)), view_(At(base + root)))) return;
            std::swap(At(base + root), At(base + child));
            root = child;
        }
    }

    void HeapSort(std::ptrdiff_t lo, std::ptrdiff_t hi) {
        std::ptrdiff_t n = hi - lo + 1;
        for (std::ptrdiff_t r = n / 2 - 1; r >= 0; --r) SiftDown(lo, r, n);
        for (std::ptrdiff_t end = n - 1; end > 0; --end) {
            std::swap(At(lo), At(lo + end));
            SiftDown(lo, 0, end);
        }
    }

    T& At(std::ptrdiff_t i) { return v_[static_cast<std::size_t>(i)]; }

    std::vector<T>& v_;
    View view_;
    Own own_;
    After after_;
};

template <class T, class View, class Own, class After>
void SortRange(std::vector<T>& v, std::ptrdiff_t lo, std::ptrdiff_t hi, View view, Own own, After after) {
    RangeSorter<T, View, Own, After>(v, view, own, after).Run(lo, hi);
}

// a belongs after b in the mode's order; an unknown mode orders nothing.
bool AfterByMode(std::string_view a, std::string_view b, std::uint8_t mode) {
    // Text compares by unsigned byte value, so "Z" comes before "a". Equal keys give false both
    // ways, which lets the scans stop at them.
    switch (mode) {
        case SortTextAscending: return a > b;
        case SortTextDescending: return a < b;
        case SortNumberAscending: return StrToNum(a) > StrToNum(b);
        case SortNumberDescending: return StrToNum(a) < StrToNum(b);
        default: return false;
    }
}

// Field n (0 and 1 the first) of a key split by character 0; every
// delimiter separates, so fields may be empty.
std::string_view Field(std::string_view key, std::size_t n) {
    // For a key of a, 0, 0, b, field 2 is empty and field 3 is b; field 4 does not exist and also
    // comes back empty.
    if (n == 0) n = 1;
    std::size_t start = 0;
    for (std::size_t k = 1; k < n; ++k) {
        std::size_t p = key.find('\0', start);
        if (p == std::string_view::npos) return {};
        start = p + 1;
    }
    std::size_t end = key.find('\0', start);
    std::string_view f = key.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    return f.size() > 255 ? f.substr(0, 255) : f;
}

}  // namespace

// ---- TQuickSort --------------------------------------------------------

TQuickSort::TQuickSort() = default;

TQuickSort::~TQuickSort() { Clear(); }

// A reference belongs to the item, not to its position: after Sort it still names the same text,
// after Clear it dangles.
const TQuickSortItem& TQuickSort::Item(std::uint16_t i) const {
    static const TQuickSortItem kNone{};
    return i >= 1 && i <= Count ? *Items[i - 1] : kNone;
}

void TQuickSort::Clear() {
    Items.clear();
    Count = 0;
}

bool TQuickSort::Add(std::string_view text, std::int64_t value) {
    if (Count >= MaxItems) return false;
    try {
        auto item = std::make_unique<TQuickSortItem>();
        item->Text.SetClean(text);
        item->Value = value;
        // Count rises after this succeeds; if memory runs out, the new item is freed and the table
        // is as before.
        Items.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
        return false;
    }
    ++Count;
    return true;
}

// With limit 3, mode 0 and items b, d, c the weakest is d: a new a takes its slot, while e or
// another d is dropped. Replacing leaves the items unsorted.
void TQuickSort::AddLimited(std::string_view text, std::int64_t value, std::uint16_t limit, std::uint8_t mode) {
    if (Count < limit) {
        Add(text, value);
        return;
    }
    if (mode > SortNumberDescending || Count == 0) return;
    // The weakest item is one that nothing else belongs after.
    std::size_t weakest = Count - 1;
    for (std::size_t k = Count - 1; k-- > 0;)
        if (AfterByMode(Items[k]->Text.View(), Items[weakest]->Text.View(), mode)) weakest = k;
    TQuickSortItem& w = *Items[weakest];
    // Cut to 160 before comparing, so the comparison sees exactly what would be stored.
    PString<160> candidate{};
    candidate.SetClean(text);
    if (!AfterByMode(w.Text.View(), candidate.View(), mode)) return;
    w.Text = candidate;
    w.Value = value;
}

void TQuickSort::Sort(std::uint16_t lo, std::uint16_t hi, std::uint8_t mode) {
    if (Count == 0 || mode > SortNumberDescending) return;
    if (lo < 1) lo = 1;
    if (hi > Count) hi = Count;
    if (lo >= hi) return;
    using Ptr = std::unique_ptr<TQuickSortItem>;
    struct Key {
        std::string_view text;
        std::int64_t num;
    };
    const bool numeric = mode == SortNumberAscending || mode == SortNumberDescending;
    // Serves both the stored pointers and the copied pivot text. In number modes an item's text is
    // converted anew at each comparison, the pivot's once per partition.
    auto view = [numeric](const auto& x) -> Key {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, Ptr>)
            return {x->Text.View(), numeric ? StrToNum(x->Text.View()) : 0};
        else
            return {x.View(), numeric ? StrToNum(x.View()) : 0};
    };
    auto own = [](const Ptr& p) { return p->Text; };
    auto after = [mode](const Key& a, const Key& b) {
        switch (mode) {
            case SortTextAscending: return a.text > b.text;
            case SortTextDescending: return a.text < b.text;
            case SortNumberAscending: return a.num > b.num;
            default: return a.num < b.num;
        }
    };
    SortRange(Items, lo - 1, hi - 1, view, own, after);
}

// ---- TSort --------------------------------------------------------------

TSort::TSort(std::int32_t capacity) { SetCapacity(capacity); }

TSort::~TSort() { SetCapacity(0); }

bool TSort::SetCapacity(std::int32_t n) {
    // The old items go before the new ones are allocated, and Capacity stays 0 until that
    // succeeds, so a failure leaves an empty table whose Add returns false.
    Items.clear();
    Items.shrink_to_fit();
    Count = 0;
    Capacity = 0;
    if (n <= 0) return true;
    if (n > MaxCapacity) n = MaxCapacity;
    TSortItem empty{};
    empty.Value = -1;
    try {
        Items.assign(static_cast<std::size_t>(n), empty);
    } catch (const std::bad_alloc&) {
        return false;
    }
    Capacity = n;
    return true;
}

// The bound is Capacity, not Count, so an unused slot can be read and shows Value -1.
const TSortItem& TSort::Item(std::int32_t i) const {
    static const TSortItem kNone{{}, -1};
    return i >= 1 && i <= Capacity ? Items[static_cast<std::size_t>(i - 1)] : kNone;
}

bool TSort::Add(std::string_view key, std::int64_t value) {
    if (Count >= Capacity) return false;
    TSortItem& item = Items[static_cast<std::size_t>(Count)];
    item.Key.SetClean(key);
    item.Value = value;
    ++Count;
    return true;
}

bool TSort::Compare(std::uint8_t level, std::string_view a, std::string_view b) const {
    if (level < 1 || level > 4) return false;
    const TSortKey& k = SortKeys[level - 1];
    std::string_view fa = Field(a, k.WordIndex), fb = Field(b, k.WordIndex);
    // Ties are judged on the field text and move on while the next level has a nonzero WordIndex.
    // With SortKeys[1] = {2, 0}, the keys smith, 0, bob and smith, 0, al tie on field 1, then bob
    // > al gives true.
    if (fa == fb && level < 4 && SortKeys[level].WordIndex != 0) return Compare(level + 1, a, b);
    return AfterByMode(fa, fb, level == 1 ? firstMode_ : k.Mode);
}

void TSort::Sort(std::int32_t lo, std::int32_t hi, std::uint8_t mode) {
    if (Count == 0) return;
    if (lo < 1) lo = 1;
    if (hi > Count) hi = Count;
    if (lo >= hi) return;
    // Compare reads this for level 1 in place of SortKeys[0].Mode, so it must be set before
    // sorting; it stays in force for later direct calls of Compare.
    firstMode_ = mode;
    auto view = [](const auto& x) -> std::string_view {
        if constexpr (std::is_same_v<std::decay_t<decltype(x)>, TSortItem>)
            return x.Key.View();
        else
            return x.View();
    };
    auto own = [](const TSortItem& item) { return item.Key; };
    auto after = [this](std::string_view a, std::string_view b) { return Compare(1, a, b); };
    SortRange(Items, lo - 1, hi - 1, view, own, after);
}
