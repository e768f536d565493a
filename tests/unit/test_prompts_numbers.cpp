// Spoken numbers: the prompt names queued for each number, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prompts/messages.h"
#include "prompts/prompt_queue.h"

namespace {

// The queue is shared by the tests, so this also serves to empty it before each check. Each name
// is copied into a string before the next take reuses the entry.
std::vector<std::string> Drain() {
    std::vector<std::string> names;
    PromptEntry e;
    while (TakePrompt(&e)) names.push_back(e.name);
    return names;
}

struct NumberCase {
    int n;
    std::vector<std::string> names;
};

TEST(SpokenNumbers, PromptOrder) {
    // Numbers up to 99 have a prompt of their own. A lone hundred or thousand is one prompt
    // (001320, 001330), while larger counts are spoken first: 200 is 000002, 001310. 123456 splits
    // into 123 thousand (001320, 000023, 001340), 4 hundred (000004, 001310) and 56. The smallest
    // int is written as -2147483647 - 1 because 2147483648 does not fit an int, and its negation
    // would overflow.
    const NumberCase cases[] = {
        {0, {"000000"}},
        {7, {"000007"}},
        {99, {"000099"}},
        {100, {"001320"}},
        {101, {"001320", "000001"}},
        {200, {"000002", "001310"}},
        {999, {"000009", "001310", "000099"}},
        {1000, {"001330"}},
        {1999, {"001330", "000009", "001310", "000099"}},
        {2000, {"000002", "001340"}},
        {21000, {"000021", "001340"}},
        {123456, {"001320", "000023", "001340", "000004", "001310", "000056"}},
        {1000000, {"000001", "001350"}},
        {2500000, {"000002", "001350", "000005", "001310", "001340"}},
        {-5, {"001010", "000005"}},
        {1001001, {"000001", "001350", "001330", "000001"}},
        // The extremes: 2 thousand one-hundred 47 million, 4 hundred 83 thousand, 6 hundred 47 (48).
        {2147483647,
         {"000002", "001340", "001320", "000047", "001350", "000004", "001310", "000083", "001340", "000006",
          "001310", "000047"}},
        {-2147483647 - 1,
         {"001010", "000002", "001340", "001320", "000047", "001350", "000004", "001310", "000083", "001340",
          "000006", "001310", "000048"}},
    };
    for (const NumberCase& c : cases) {
        Drain();
        EXPECT_EQ(SpeakNumber(c.n, "en", kPromptKeep), 0) << c.n;
        EXPECT_EQ(Drain(), c.names) << c.n;
    }
}

TEST(SpokenNumbers, FolderAndClearing) {
    Drain();
    PlayMessage("upd005", "en", kPromptKeep);
    EXPECT_EQ(SpeakNumber(42, "fr", kPromptClear), 0);  // clears what was queued first
    PromptEntry e;
    ASSERT_TRUE(TakePrompt(&e));
    EXPECT_STREQ(e.name, "000042");
    EXPECT_STREQ(e.folder, "fr");
    EXPECT_FALSE(TakePrompt(&e));
}

TEST(SpokenNumbers, StopsAtTheFirstFullQueue) {
    Drain();
    // This leaves two free places, while 1999 needs four prompts.
    for (int i = 0; i < kPromptQueueSize - 2; ++i) PlayMessage("upd001", "en", kPromptKeep);
    testing::internal::CaptureStderr();
    EXPECT_EQ(SpeakNumber(1999, "en", kPromptKeep), -1);
    testing::internal::GetCapturedStderr();
    std::vector<std::string> names = Drain();
    ASSERT_EQ(names.size(), static_cast<size_t>(kPromptQueueSize));
    // The two prompts that fitted stay queued after the failure; nothing is rolled back.
    EXPECT_EQ(names[kPromptQueueSize - 2], "001330");
    EXPECT_EQ(names[kPromptQueueSize - 1], "000009");
}

TEST(SpokenNumbers, NumberedPauses) {
    Drain();
    EXPECT_EQ(PlayNumberedPrompt(250, kPromptKeep), 0);
    EXPECT_EQ(PlayNumberedPrompt(99999, kPromptKeep), 0);
    EXPECT_EQ(PlayNumberedPrompt(0, kPromptKeep), 0);
    // The name has room for five digits, so 99999 is the largest value accepted, and the refused
    // call queues nothing.
    EXPECT_EQ(PlayNumberedPrompt(100000, kPromptKeep), -1);
    EXPECT_EQ(Drain(), (std::vector<std::string>{"P00250", "P99999", "P00000"}));
}

}  // namespace
