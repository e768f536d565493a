// The update descriptor: markers, the preferred language, the language folders.
#include <sys/stat.h>

#include <cstring>

#include "media/media.h"
#include "tests/support/disc_folder.h"
#include "tests/unit/update_fixture.h"

namespace {
using updatetest::SimRoot;

// The entry is zeroed apart from its name, so d_name alone decides the answer: exactly five
// characters with '-' at index 2. "..-.." passes because the other four characters are not checked
// for being letters; "en-g" and "en-gbx" fail on length, and "gener" has the length but no dash.
TEST(IsLanguageFolder, FiveCharactersWithADashThird) {
    struct Case {
        const char* name;
        int want;
    } cases[] = {{"en-gb", 1},  {"xx-yy", 1}, {"..-..", 1}, {"gener", 0},     {"en_gb", 0}, {"en-g", 0},
                 {"en-gbx", 0}, {"e-ngb", 0}, {"OQ", 0},    {"erase.dat", 0}, {"", 0}};
    for (const Case& c : cases) {
        struct dirent entry = {};
        // At most size - 1 bytes are copied into a zeroed entry, so the name stays terminated.
        std::strncpy(entry.d_name, c.name, sizeof entry.d_name - 1);
        EXPECT_EQ(IsLanguageFolder(&entry), c.want) << c.name;
    }
    EXPECT_EQ(IsLanguageFolder(nullptr), 0);
}

// A row lays out one disc and gives what InitCD must return, store and print for it. The
// language.dat texts are kept apart from the file list because null means that the file is not
// created at all.
struct DiscCase {
    const char* what;
    std::vector<std::string> files;   // in the update folder (a name ending in "/" is a folder)
    std::vector<std::string> device;  // under the root
    const char* discLanguage;         // content of the disc's language.dat, or null
    const char* deviceLanguage;       // content of /language.dat, or null
    int result;
    // At most one of these is 1 in a row, even when several marker files are present: erase wins
    // over serial-only, which wins over flush.
    int erase, serialOnly, flush;
    // Checked on failure too: with no language folder on the disc, InitCD returns -1 but leaves
    // the name read from language.dat here.
    const char* language;
    const char* console;
};

class InitCDTest : public SimRoot {};

TEST_F(InitCDTest, MarkersAndLanguage) {
    // Erase and serial-only finish before the language step, so their language is "" although
    // en-gb/ and language.dat exist; flush goes on to it. In the language.dat rows "en-gbXYZ" is
    // cut to "en-gb" and "de\nxx" to "de", while "../.." has five characters and is still refused.
    // Console text is compared byte for byte, so a change of wording in InitCD needs the same
    // change here.
    const DiscCase cases[] = {
        {"erase and serial-only",
         {"erase.dat", "serialonly.dat", "flushbkm.dat", "en-gb/"},
         {},
         "en-gb",
         nullptr,
         0,
         1,
         0,
         0,
         "",
         "Erase\n"},
        {"serial-only and flush",
         {"serialonly.dat", "flushbkm.dat", "en-gb/"},
         {},
         "en-gb",
         nullptr,
         0,
         0,
         1,
         0,
         "",
         "SerialOnly\n"},
        {"flush",
         {"flushbkm.dat", "en-gb/", "gener/", "OQ/"},
         {},
         nullptr,
         nullptr,
         0,
         0,
         0,
         1,
         "en-gb",
         "FlushBkm\nudpate language=en-gb\n"},
        {"one folder whatever language.dat says",
         {"fr-fr/", "gener/"},
         {},
         "de-de",
         nullptr,
         0,
         0,
         0,
         0,
         "fr-fr",
         "udpate language=fr-fr\n"},
        {"a file named like a language counts",
         {"fr-fr"},
         {},
         nullptr,
         nullptr,
         0,
         0,
         0,
         0,
         "fr-fr",
         "udpate language=fr-fr\n"},
        {"no language folder",
         {"gener/", "OQ/"},
         {},
         "en-gb",
         nullptr,
         -1,
         0,
         0,
         0,
         "en-gb",
         "InitCD: no language folder on the disc\n"},
        {"the device's language.dat",
         {"gener/"},
         {},
         nullptr,
         "de-de\n",
         -1,
         0,
         0,
         0,
         "de-de",
         "InitCD: no language folder on the disc\n"},
        {"only the first 5 bytes",
         {"gener/"},
         {},
         "en-gbXYZ",
         nullptr,
         -1,
         0,
         0,
         0,
         "en-gb",
         "InitCD: no language folder on the disc\n"},
        {"a line end ends the name",
         {"gener/"},
         {},
         "de\nxx",
         nullptr,
         -1,
         0,
         0,
         0,
         "de",
         "InitCD: no language folder on the disc\n"},
        {"a path is not a language",
         {"gener/"},
         {},
         "../..",
         nullptr,
         -1,
         0,
         0,
         0,
         "",
         "language.dat: not a language name\nInitCD: no language folder on the disc\n"},
        {"dot-dot is not a language",
         {"gener/"},
         {},
         "..",
         nullptr,
         -1,
         0,
         0,
         0,
         "",
         "language.dat: not a language name\nInitCD: no language folder on the disc\n"},
    };
    // Rows share one fixture root, so traces of the previous row must go first. The device's
    // language.dat lies outside cdrom and needs its own removal, or "de-de" would stay behind for
    // the rows that follow it.
    for (const DiscCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Path("cdrom"));
        std::filesystem::remove(Path("language.dat"));
        MakeDir(testdisc::InRoot());
        for (const std::string& f : c.files) {
            // The trailing slash is the only difference between "fr-fr/", a folder, and "fr-fr", a
            // plain file that InitCD must accept as well.
            if (f.back() == '/') {
                MakeDir(testdisc::InRoot(f));
            } else {
                WriteText(testdisc::InRoot(f), "x");
            }
        }
        if (c.discLanguage) WriteText(testdisc::InRoot("language.dat"), c.discLanguage);
        if (c.deviceLanguage) WriteText("language.dat", c.deviceLanguage);
        UpdateDescriptor d;
        // The fill is neither zero nor a string end, so a flag or text that InitCD forgets to set
        // cannot pass by luck.
        std::memset(&d, 0x55, sizeof d);
        // Console returns the printed text, so the return value has to be checked inside the
        // lambda.
        std::string out = Console([&] { EXPECT_EQ(InitCD(&d, UPDATE_FOLDER, "OQ"), c.result); });
        EXPECT_EQ(out, c.console);
        // Expected in the -1 rows too: the model is stored even when no language folder is found.
        EXPECT_STREQ(d.model, "OQ");
        EXPECT_STREQ(d.language, c.language);
        EXPECT_EQ(d.erase, c.erase);
        EXPECT_EQ(d.serialOnly, c.serialOnly);
        EXPECT_EQ(d.flush, c.flush);
        EXPECT_EQ(d.quiet, 0);
    }
}

// "quiet.dat" keeps the dialogue's silences, for the whole disc or for the model it stands under, in
// every mode.
TEST_F(InitCDTest, QuietMarker) {
    // InitCD is called for model "OQ", so quiet.dat counts in the update folder itself or in OQ/,
    // but not in NQ/ or en-gb/. "Quiet" comes before the mode line, which shows that the marker is
    // handled before erase or serial-only ends the call. Those two rows have no language folder
    // and still succeed.
    struct Case {
        const char* what;
        std::vector<std::string> files;
        int quiet;
        const char* console;
    } cases[] = {
        {"none", {"en-gb/"}, 0, "udpate language=en-gb\n"},
        {"for the whole disc", {"quiet.dat", "en-gb/"}, 1, "Quiet\nudpate language=en-gb\n"},
        {"in this model's folder", {"OQ/quiet.dat", "en-gb/"}, 1, "Quiet\nudpate language=en-gb\n"},
        {"in another model's folder", {"NQ/quiet.dat", "en-gb/"}, 0, "udpate language=en-gb\n"},
        {"in a language folder", {"en-gb/quiet.dat"}, 0, "udpate language=en-gb\n"},
        {"with the erase mode", {"quiet.dat", "erase.dat"}, 1, "Quiet\nErase\n"},
        {"with the serial-number-only mode", {"OQ/quiet.dat", "serialonly.dat"}, 1, "Quiet\nSerialOnly\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(Path("cdrom"));
        for (const std::string& f : c.files) {
            if (f.back() == '/') {
                MakeDir(testdisc::InRoot(f));
            } else {
                // An empty file is enough, since the marker works by being there.
                WriteText(testdisc::InRoot(f), "");
            }
        }
        UpdateDescriptor d;
        std::memset(&d, 0x55, sizeof d);
        std::string out = Console([&] { EXPECT_EQ(InitCD(&d, UPDATE_FOLDER, "OQ"), 0); });
        EXPECT_EQ(out, c.console);
        EXPECT_EQ(d.quiet, c.quiet);
    }
}

// A FIFO named "language.dat" on the disc is passed over (it would block the run): the device's file is
// read instead.
TEST_F(InitCDTest, LanguageFileThatIsAFifo) {
    std::filesystem::remove_all(Path("cdrom"));
    MakeDir(testdisc::InRoot("en-gb"));
    // Without the FIFO the test would prove nothing, hence the assertion.
    ASSERT_EQ(mkfifo(Path(testdisc::InRoot("language.dat")).c_str(), 0600), 0);
    // "x/y" is refused with a message, and that message is the evidence that the device's file was
    // read. The single en-gb folder then still supplies the language and a result of 0.
    WriteText("language.dat", "x/y");
    UpdateDescriptor d;
    std::string out = Console([&] { EXPECT_EQ(InitCD(&d, UPDATE_FOLDER, "OQ"), 0); });
    EXPECT_EQ(out, "language.dat: not a language name\nudpate language=en-gb\n");
}

// Both null checks come first, with a message on the console. The length check follows, with the
// limit between nine characters, accepted, and ten, refused.
TEST_F(InitCDTest, RefusedArguments) {
    UpdateDescriptor d;
    std::string out = Console([&] { EXPECT_EQ(InitCD(&d, nullptr, "OQ"), -1); });
    EXPECT_EQ(out, "InitCD: NULL pointer\n");
    out = Console([&] { EXPECT_EQ(InitCD(&d, UPDATE_FOLDER, nullptr), -1); });
    EXPECT_EQ(out, "InitCD: NULL pointer\n");
    // A model code longer than its field is refused, never shortened into another model's name.
    MakeDir(testdisc::InRoot("en-gb"));
    out = Console([&] { EXPECT_EQ(InitCD(&d, UPDATE_FOLDER, "ABCDEFGHIJ"), -1); });
    EXPECT_EQ(out, "InitCD: model code too long: ABCDEFGHIJ\n");
    // Empty, not "ABCDEFGHI": the refused code leaves no shortened name in the descriptor.
    EXPECT_STREQ(d.model, "");
    out = Console([&] { EXPECT_EQ(InitCD(&d, UPDATE_FOLDER, "ABCDEFGHI"), 0); });
    EXPECT_STREQ(d.model, "ABCDEFGHI");
}

// With cdrom gone the folder listing fails. The system's error text goes to stderr and the console
// stays empty, so the two outputs are captured separately.
TEST_F(InitCDTest, UnlistableUpdateFolder) {
    std::filesystem::remove_all(Path("cdrom"));
    UpdateDescriptor d;
    // Text still buffered from earlier must be out before the capture starts, as stderr is
    // compared whole.
    fflush(stderr);
    ::testing::internal::CaptureStderr();
    std::string out = Console([&] { EXPECT_EQ(InitCD(&d, UPDATE_FOLDER, "OQ"), -1); });
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "scandir: No such file or directory\n");
}

}  // namespace
