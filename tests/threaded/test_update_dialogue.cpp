// The keypad dialogues of the update: digit entry, the language chooser, the erase question. Keys go in
// as key bytes through the keypad's own reader thread.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <cstring>
#include <chrono>
#include <initializer_list>
#include <thread>
#include <vector>

#include "keypad/keypad.h"
#include "media/media.h"
#include "tests/unit/update_fixture.h"
#include "update/update.h"

namespace {
using updatetest::Bytes;
using updatetest::Pattern;
using updatetest::SimRoot;

int g_keyWriter = -1;
constexpr int kSentinelKey = 99;

// Presses (and releases) each key given by its press code.
void Press(std::initializer_list<KeyCode> codes) {
    for (KeyCode code : codes) {
        unsigned char bytes[2] = {static_cast<unsigned char>(code & 0x7F),
                                  static_cast<unsigned char>(0x80 | (code & 0x7F))};
        ASSERT_EQ(write(g_keyWriter, bytes, 2), 2);
    }
}

// Runs a question, pressing `codes` once it has started (the keys queued before a question never answer it).
template <typename Question>
void AnswerOnceAsked(const std::vector<KeyCode>& keys, Question question) {
    unsigned before = QuestionsStarted();
    std::thread presser([&] {
        while (QuestionsStarted() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (KeyCode k : keys) Press({k});
    });
    question();
    presser.join();
}

// Takes every key code left over, up to a sentinel key pressed now.
void DrainKeys() {
    Press({KeyPressOf(kSentinelKey)});
    while (GetKey() != KeyPressOf(kSentinelKey)) {
    }
    EXPECT_EQ(GetKey(), kKeyRelease | kSentinelKey);
}

// The keypad reads from a pipe for the whole program.
class KeypadEnvironment : public ::testing::Environment {
   public:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        g_keyWriter = fds[1];
        InitKeypad(fds[0]);
        DrainKeys();  // the reader runs (and has printed its start line)
    }
    void TearDown() override { CloseKeypad(); }
};
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new KeypadEnvironment);

class DialogueTest : public SimRoot {
   protected:
    void TearDown() override {
        DrainKeys();
        SimRoot::TearDown();
    }
};

struct NumberCase {
    int count;
    std::vector<KeyCode> keys;
    int want;
    const char* console;
};

TEST_F(DialogueTest, EnterNumber) {
    const NumberCase cases[] = {
        {4, {262, 266, 268, 278}, 246, "2\n4\n6\n#\n\nAchNumber=246\n"},
        {4, {259, 277, 259, 277}, 0, "0\n0\n0\n0\nAchNumber=0000\n"},
        {6, {257, 259, 267, 259, 271, 259}, 305070, "3\n0\n5\n0\n7\n0\nAchNumber=305070\n"},
        {6, {278}, -1, "#\n\n"},
        {6, {262, 276}, -1, "2\n"},
        {6, {262, 264}, -1, "2\n"},  // a key with no digit cancels
        {4, {260, 261, 285, 263, 275}, 1113, "1\n1\n1\n3\nAchNumber=1113\n"},
        {2, {281, 282}, 57, "5\n7\nAchNumber=57\n"},
        {2, {273, 283}, 99, "9\n9\nAchNumber=99\n"},
        {1, {272}, 8, "8\nAchNumber=8\n"},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE(c.console);
        for (KeyCode k : c.keys) Press({k});
        int got = 0;
        std::string out = Console([&] { got = EnterNumber(c.count, Prompt::kEnterFourDigits); });
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(out, c.console);
        DrainKeys();
    }
}

TEST_F(DialogueTest, EnterNumberSkipsHeldAndReleaseCodes) {
    // Key 5 held: seven key-down bytes give its press and, on the sixth, its held code; then the release.
    unsigned char held[] = {10, 10, 10, 10, 10, 10, 10, 0x80 | 10};
    ASSERT_EQ(write(g_keyWriter, held, sizeof held), static_cast<ssize_t>(sizeof held));
    Press({262, 278});
    int got = 0;
    std::string out = Console([&] { got = EnterNumber(6, Prompt::kEnterSixDigits); });
    EXPECT_EQ(got, 42);
    EXPECT_EQ(out, "4\n2\n#\n\nAchNumber=42\n");
}

struct ChooserCase {
    int start;
    std::vector<KeyCode> keys;
    int want;
    const char* console;
};

TEST_F(DialogueTest, ChooseLanguage) {
    const char* names[] = {"de-de", "en-gb", "fr-fr"};
    struct dirent entries[3] = {};
    struct dirent* list[3];
    for (int i = 0; i < 3; ++i) {
        std::strcpy(entries[i].d_name, names[i]);
        list[i] = &entries[i];
    }
    const ChooserCase cases[] = {
        {0, {278}, 0, "Update language...\nkey Confirm\n"},
        {1, {282}, 1, "Update language...\nkey Confirm\n"},
        {0, {262, 278}, 2, "Update language...\nkey 2 or 4\nkey Confirm\n"},
        {2, {272, 278}, 0, "Update language...\nkey 6 or 8\nkey Confirm\n"},
        {0,
         {268, 268, 268, 268, 278},
         1,
         "Update language...\nkey 6 or 8\nkey 6 or 8\nkey 6 or 8\nkey 6 or 8\n"
         "key Confirm\n"},
        {1, {266, 266, 282}, 2, "Update language...\nkey 2 or 4\nkey 2 or 4\nkey Confirm\n"},
        {1, {264, 278}, 1, "Update language...\nmauvaise touche\nkey Confirm\n"},
        {0, {259}, -1, "Update language...\nExit\n"},
        {0, {276}, -1, "Update language...\nExit\n"},
        {0, {285}, -1, "Update language...\nExit\n"},
        {2, {272, 316}, -1, "Update language...\nkey 6 or 8\nExit\n"},
    };
    for (const ChooserCase& c : cases) {
        SCOPED_TRACE(c.console);
        int got = 0;
        std::string out;
        AnswerOnceAsked(c.keys, [&] { out = Console([&] { got = ChooseLanguage(list, c.start, 3); }); });
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(out, c.console);
        DrainKeys();
    }
}

TEST_F(DialogueTest, ConfirmErase) {
    Bytes before = Pattern(65536, 6);
    Write("dev/flh3", before);
    // A wrong key (and its release) asks again; cancel leaves the partition unopened.
    AnswerOnceAsked({262, 276}, [] { ConfirmErase(); });
    EXPECT_TRUE(events_.Of("flash-open").empty());
    EXPECT_EQ(Read("dev/flh3"), before);
    DrainKeys();

    AnswerOnceAsked({262, 282}, [] { ConfirmErase(); });
    Bytes want = before;
    std::fill(want.begin(), want.begin() + 128, 0);
    EXPECT_EQ(Read("dev/flh3"), want);
    EXPECT_EQ(events_.Of("flash-write").size(), 1u);
}

// Keys pressed before a question never answer it: the question takes only the keys pressed once asked.
TEST_F(DialogueTest, KeysQueuedBeforeAQuestionAreDropped) {
    Bytes before = Pattern(65536, 6);
    Write("dev/flh3", before);
    Press({282});  // confirm, before the erase question
    DrainKeys();   // the reader has queued it... and the drain took it: queue it again behind a sentinel
    Press({282});
    while (KeysPending() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    AnswerOnceAsked({276}, [] { ConfirmErase(); });
    EXPECT_TRUE(events_.Of("flash-open").empty());
    EXPECT_EQ(Read("dev/flh3"), before);
}

}  // namespace
