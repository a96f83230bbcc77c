#pragma once
// Writing and reading back JAM messages for the tests and the sample tree.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/time/datetime.h"

namespace keldotest {

struct FixtureMessage {
    std::string From;
    std::string To;
    std::string Subject;
    DateTime Date{2020, 2, 18, 12, 0, 0};
    bool Private = false;
    bool Deleted = false;  // written, then marked deleted
    std::vector<std::string> Lines{"Hello."};
};

// Appends the messages to the base at basePath (created when missing);
// false on any failure.
bool WriteMessages(const std::string& basePath, const std::vector<FixtureMessage>& messages,
                   const std::string& tempDir);

struct ReadMessage {
    std::uint32_t Number = 0;
    std::string From;
    std::string To;
    std::string Subject;
    std::uint32_t Attribute = 0;
    std::vector<std::string> Lines;  // kludge lines first
};

// The live messages in number order; `ok` false when the base cannot be
// opened.
std::vector<ReadMessage> ReadLiveMessages(const std::string& basePath, bool* ok = nullptr);
// ActiveMsgs of the base header; -1 when the base cannot be opened.
std::int64_t ActiveCount(const std::string& basePath);
// Numbers of the live messages.
std::vector<std::uint32_t> LiveNumbers(const std::string& basePath);

}  // namespace keldotest
