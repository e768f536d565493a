// The prompt queue: filing names, clearing, the limits. No prompt thread runs here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/media.h"
#include "prompts/messages.h"
#include "prompts/prompt_queue.h"

namespace {

void Drain() {
    PromptEntry e;
    while (TakePrompt(&e)) {
    }
}

TEST(PromptQueue, NamesAndFoldersAreCutToNineCharacters) {
    Drain();
    std::strcpy(g_update.language, "de");
    PlayMessage("abcdefghijkl", nullptr, kPromptKeep);
    PlayMessage("upd005", "languagefolder", kPromptKeep);
    std::strcpy(g_update.language, "");
    PlayMessage("upd026", nullptr, kPromptKeep);
    PromptEntry e;
    ASSERT_TRUE(TakePrompt(&e));
    EXPECT_STREQ(e.name, "abcdefghi");
    EXPECT_STREQ(e.folder, "de");  // the default folder as it was when the name was queued
    ASSERT_TRUE(TakePrompt(&e));
    EXPECT_STREQ(e.folder, "languagef");
    ASSERT_TRUE(TakePrompt(&e));
    EXPECT_STREQ(e.folder, "");
    EXPECT_FALSE(TakePrompt(&e));
}

TEST(PromptQueue, WarnsNearFullAndRefusesWhenFull) {
    Drain();
    for (int i = 0; i < 54; ++i) ASSERT_EQ(PlayMessage("upd001", "en", kPromptKeep), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PlayMessage("upd002", "en", kPromptKeep), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: only 10 spaces left in message queue\n");
    for (int i = 55; i < 63; ++i) PlayMessage("upd003", "en", kPromptKeep);
    testing::internal::CaptureStderr();
    EXPECT_EQ(PlayMessage("upd064", "en", kPromptKeep), 0);
    EXPECT_EQ(PlayMessage("upd065", "en", kPromptKeep), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: only 1 spaces left in message queue\nPlayMessage: queue is full\n");
    EXPECT_EQ(PromptsQueued(), 64);
    // The ring wraps: after taking some, as many new names fit again, in order.
    PromptEntry e;
    for (int i = 0; i < 10; ++i) TakePrompt(&e);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(PlayMessage("late", "en", kPromptKeep), 0);
    testing::internal::GetCapturedStderr();
    int late = 0;
    std::string last;
    while (TakePrompt(&e)) {
        late += std::strcmp(e.name, "late") == 0;
        last = e.name;
    }
    EXPECT_EQ(late, 10);
    EXPECT_EQ(last, "late");
}

TEST(PromptQueue, NullNames) {
    Drain();
    PlayMessage("upd001", "en", kPromptKeep);
    EXPECT_EQ(PlayMessage(nullptr, nullptr, kPromptKeep), 0);  // no effect
    EXPECT_EQ(PromptsQueued(), 1);
    EXPECT_EQ(PlayMessage(nullptr, nullptr, kPromptClear), 0);  // forgets everything queued
    EXPECT_EQ(PromptsQueued(), 0);
    PlayMessage("upd002", "en", kPromptKeep);
    PlayMessage("upd003", "en", kPromptClear);
    PromptEntry e;
    ASSERT_TRUE(TakePrompt(&e));
    EXPECT_STREQ(e.name, "upd003");
    EXPECT_FALSE(TakePrompt(&e));
}

TEST(PromptQueue, NothingPendingWithoutAPromptThread) {
    // Names wait, but no thread will ever take them: the ending paths must not wait for them.
    Drain();
    EXPECT_FALSE(MessagesRunning());
    PlayMessage("upd026", nullptr, kPromptKeep);
    EXPECT_EQ(PromptsQueued(), 1);
    EXPECT_EQ(PromptsPending(), 0);
}

}  // namespace
