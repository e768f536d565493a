// The key table: one meaning per key and role, the helpers that read it, and its page in docs/.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "keypad/keys.h"

namespace {

std::string RolesText(unsigned roles) {
    std::string out;
    for (const KeyRoleName& r : kKeyRoleNames) {
        if (!(roles & r.role)) continue;
        if (!out.empty()) out += ", ";
        out += r.name;
    }
    return out;
}

TEST(KeyTable, EachKeyOnceEachNameOnce) {
    std::set<int> numbers;
    std::set<std::string> names;
    for (const PlayerKey& k : kPlayerKeys) {
        EXPECT_TRUE(numbers.insert(k.number).second) << k.number;
        EXPECT_TRUE(names.insert(k.name).second) << k.name;
        EXPECT_GE(k.number, 0);
        EXPECT_LT(k.number, 128) << "a key's byte has bit 7 clear";
        EXPECT_TRUE(k.digit >= -1 && k.digit <= 9) << k.number;
    }
    // Every digit can be typed, by a key named after it.
    for (int d = 0; d <= 9; ++d) {
        int key = KeyNamed(std::to_string(d).c_str());
        ASSERT_GE(key, 0) << d;
        EXPECT_EQ(DigitOfPress(KeyPressOf(key)), d);
        EXPECT_TRUE(PressHas(KeyPressOf(key), kRoleDigit)) << d;
    }
    EXPECT_FALSE(KeyHas(KeyPressOf(KeyNamed("confirm")), kRoleDigit));
    // Every role has one name.
    unsigned named = 0;
    for (const KeyRoleName& r : kKeyRoleNames) {
        EXPECT_EQ(named & r.role, 0u) << r.name;
        named |= r.role;
    }
    EXPECT_EQ(named, (kRoleDigit << 1) - 1);
    // A question can always be answered both ways, and an entry ended and cancelled.
    for (unsigned role : {kRoleYes, kRoleNo, kRoleBack, kRoleNext, kRoleLeave, kRoleEndEntry,
                          kRoleCancelEntry, kRoleCancelWait, kRoleVolumeDown, kRoleVolumeUp, kRoleDigit})
        EXPECT_GE(FirstKeyWith(role), 0) << RolesText(role);
    // The key reader's own keys mean nothing anywhere else: they never reach a question.
    constexpr unsigned kReader = kRoleVolumeDown | kRoleVolumeUp | kRoleRefused | kRoleSwallowed;
    for (const PlayerKey& k : kPlayerKeys)
        if (k.roles & kReader) {
            EXPECT_EQ(k.roles & ~kReader, 0u) << k.name;
        }
}

TEST(KeyTable, OnlyAPressAnswers) {
    int confirm = KeyNamed("confirm");
    ASSERT_GE(confirm, 0);
    EXPECT_TRUE(PressHas(KeyPressOf(confirm), kRoleYes));
    EXPECT_TRUE(PressHas(KeyPressOf(confirm), kRoleEndEntry));
    EXPECT_FALSE(PressHas(KeyPressOf(confirm), kRoleNo));
    EXPECT_FALSE(PressHas(kKeyHeld | confirm, kRoleYes));
    EXPECT_FALSE(PressHas(kKeyRelease | confirm, kRoleYes));
    EXPECT_TRUE(KeyHas(kKeyRelease | confirm, kRoleYes));
    EXPECT_EQ(DigitOfPress(kKeyRelease | KeyNamed("7")), -1);
    EXPECT_EQ(DigitOfPress(KeyPressOf(KeyNamed("confirm"))), -1);
    EXPECT_EQ(PlayerKeyOf(127), nullptr);
    EXPECT_FALSE(PressHas(KeyPressOf(127), ~0u));
    EXPECT_EQ(KeyNamed("no such key"), -1);
    EXPECT_EQ(KeyNamed(""), -1);
}

// docs/keys.md shows the table; it must say what the code does.
TEST(KeyTable, ThePageSaysWhatTheTableHolds) {
    std::ifstream in(std::string(UPDATER_SOURCE_DIR) + "/docs/keys.md");
    ASSERT_TRUE(in) << "docs/keys.md";
    std::string want = "| key | name | digit | roles |\n|---|---|---|---|\n";
    for (const PlayerKey& k : kPlayerKeys) {
        std::ostringstream row;
        row << "| " << k.number << " | " << k.name << " | "
            << (k.digit >= 0 ? std::to_string(k.digit) + " " : "") << "| " << RolesText(k.roles)
            << (k.roles ? " " : "") << "|\n";
        want += row.str();
    }
    std::stringstream page;
    page << in.rdbuf();
    EXPECT_NE(page.str().find(want), std::string::npos) << "docs/keys.md should hold:\n" << want;
}

}  // namespace
