// The run report of a demo run, opened in headless Chromium: one timeline mark per prompt heard, one row
// per partition, nothing loaded from the network. A screenshot is kept in the build folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include "tests/host/sim_run.h"
#include "tests/support/shell.h"

namespace {

using testshell::Outcome;
using testshell::Shell;

std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Chromium, headless, on a fresh profile that talks to nobody.
std::string Chromium(const std::string& profile) {
    return "chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
           "--disable-background-networking --disable-component-update --disable-sync --user-data-dir='" +
           profile + "' ";
}

TEST(RunReport, DemoRunInHeadlessChromium) {
    simtest::Root root;  // its folder holds the demo's device root, the run's outputs and the page
    std::string src = UPDATER_SOURCE_DIR, base = root.Path();
    std::string disc = base + "/demo";
    ASSERT_EQ(Shell(src + "/demo/build-disc '" + disc + "' '" + DISC_BUILD + "' >/dev/null 2>&1").status, 0);
    ASSERT_EQ(
        Shell("python3 " + src + "/demo/user_scenario.py '" + disc + "' '" + base + "/user.scenario'").status,
        0);
    std::string out = base + "/out", page = out + "/report.html";
    Outcome run =
        Shell(simtest::SimBinary() + " --root '" + disc + "' --model OQ --scenario '" + base +
              "/user.scenario' --out '" + out + "' --speed 8 --limit 900 --report '" + page + "' 2>&1");
    ASSERT_EQ(run.status, 0) << run.out;

    std::string html = Read(page);
    ASSERT_FALSE(html.empty());
    // Nothing from the network: every src and href is a relative path.
    for (const std::string attribute : {"src=\"", "href=\""}) {
        for (size_t at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
            size_t start = at + attribute.size();
            std::string target = html.substr(start, html.find('"', start) - start);
            EXPECT_EQ(target.find("//"), std::string::npos) << target;
            EXPECT_EQ(target.find(':'), std::string::npos) << target;
        }
    }
    EXPECT_NE(html.find("src=\"spoken.wav\""), std::string::npos);

    std::string profile = base + "/chromium-profile";
    Outcome dom = Shell(Chromium(profile) + "--dump-dom 'file://" + page + "' 2>/dev/null");
    ASSERT_EQ(dom.status, 0);
    size_t prompts = 0;
    std::ifstream transcript(out + "/transcript.jsonl");
    for (std::string line; std::getline(transcript, line);)
        prompts += line.find("\"kind\":\"prompt\"") != std::string::npos;
    ASSERT_GT(prompts, 20u);
    EXPECT_EQ(Count(dom.out, "class=\"prompt-mark\""), prompts);
    EXPECT_EQ(Count(dom.out, "<tr class=\"partition\">"), 6u);
    EXPECT_EQ(Count(dom.out, "equal to its image"), 5u);
    EXPECT_NE(dom.out.find("Ended: restart"), std::string::npos);

    std::string shot = std::string(UPDATER_BINARY_DIR) + "/run-report.png";
    std::remove(shot.c_str());
    Shell(Chromium(profile) + "--window-size=1300,1100 --screenshot='" + shot + "' 'file://" + page +
          "' >/dev/null 2>&1");
    EXPECT_GT(Read(shot).size(), 10000u) << shot;

    // The same page from the out folder by the tool.
    Outcome again = Shell(std::string(RUN_REPORT) + " '" + out + "' --root '" + disc + "' --scenario '" +
                          base + "/user.scenario' -o '" + out + "/again.html' 2>&1");
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(Read(out + "/again.html"), html);
}

TEST(RunReport, HelpAndBadArguments) {
    Outcome help = Shell(std::string(RUN_REPORT) + " --help 2>&1");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--root"), std::string::npos);
    for (const char* bad : {"", "/nowhere/at/all", ". --colour", ". --root"}) {
        Outcome r = Shell(std::string(RUN_REPORT) + " " + bad + " 2>&1 >/dev/null");
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_EQ(Count(r.out, "\n"), 1u) << bad << ": " << r.out;
    }
}

}  // namespace
