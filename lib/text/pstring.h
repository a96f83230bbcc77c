#pragma once
// Length-prefixed string of capacity N as stored in data-file records:
// one length byte followed by N character bytes (N+1 bytes in all).
// A stored length above N (a corrupt record) is clamped on every read;
// setting a longer text cuts it to N. Bytes past the length are kept as
// they are, so a record read and written back is unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

template <std::size_t N>
struct PString {
    static_assert(N >= 1 && N <= 255, "capacity must fit the length byte");
    std::uint8_t len;
    char data[N];

    static constexpr std::size_t Capacity() { return N; }

    std::size_t Length() const { return len > N ? N : len; }
    bool Empty() const { return Length() == 0; }
    std::string_view View() const { return std::string_view(data, Length()); }
    std::string Str() const { return std::string(data, Length()); }
    operator std::string() const { return Str(); }

    void Set(std::string_view s) {
        std::size_t n = s.size() > N ? N : s.size();
        if (n) std::memcpy(data, s.data(), n);
        len = static_cast<std::uint8_t>(n);
    }
    // Sets the text and zeroes the unused bytes (for new records).
    void SetClean(std::string_view s) {
        std::memset(data, 0, N);
        Set(s);
    }
    PString& operator=(std::string_view s) {
        Set(s);
        return *this;
    }
    bool operator==(std::string_view s) const { return View() == s; }
    // The stored field is exactly s: its length byte included, unclamped.
    bool StoredEquals(std::string_view s) const {
        return s.size() <= N && len == s.size() && std::memcmp(data, s.data(), s.size()) == 0;
    }
};

static_assert(sizeof(PString<10>) == 11);
static_assert(sizeof(PString<255>) == 256);
