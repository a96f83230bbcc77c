#pragma once
// A data tree with QWK network bases, the loaded Config, a fixed clock in
// UTC, and JAM messages written and read back field by field.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bbs/data/records.h"
#include "bbs/jam/jam.h"
#include "bbs/qwk/qwkengine.h"
#include "lib/time/datetime.h"
#include "tests/support/datatree.h"
#include "tests/support/tempdir.h"

namespace qwktest {

// 2020-02-18 21:32:42 UTC.
inline constexpr std::int64_t kNow = 1582061562;
inline constexpr const char* kPacketId = "HUBNET";

struct Msg {
    std::string From = "Alice";
    std::string To = "All";
    std::string Subject = "Hello";
    DateTime Date{2020, 2, 17, 9, 45, 0};
    std::vector<std::string> Lines{"Hello there."};
    std::vector<std::string> Kludges;  // without the leading byte 1
    bool Private = false;
    bool Sent = false;
    std::uint32_t ReplyTo = 0;
};

struct Stored {
    std::uint32_t Number = 0;
    std::string From, To, Subject;
    DateTime Date{};
    std::uint32_t Attribute = 0;
    RecNetAddress Orig{}, Dest{};
    std::vector<std::string> Kludges;  // without the leading byte 1
    std::vector<std::string> Lines;
    bool Sent() const;
};

// Writes the messages into the base at basePath (created when missing).
void PostMessages(const std::string& basePath, const std::vector<Msg>& messages);
// The live messages of the base.
std::vector<Stored> ReadMessages(const std::string& basePath);
std::string BasePath(const RecMessageBase& base);

class QwkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the tree, loads Config from it, makes the work directory.
    void Commit();
    // Base 1 (local, first record), then echomail bases of network 1 with
    // conferences 7 and 8.
    void AddNetworkBases();
    // The network's "user": Handle "hublogin", QwkNetwork 1.
    RecUser NetworkUser() const;
    // An engine in network mode for the REP choice.
    std::unique_ptr<TQWKEngine> NetworkEngine(bool extended = false) const;
    std::string Work(const std::string& name = "") const { return work + name; }

    testsupport::TempDir tmp;
    testsupport::DataTree tree{tmp.Path()};
    std::string work;
};

}  // namespace qwktest
