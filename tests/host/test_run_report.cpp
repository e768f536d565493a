// The run report, opened in headless Chromium: the headline of each way a run ends, one timeline mark
// per prompt heard, the timeline as a table and as buttons in the accessibility tree, every mark reached
// with the Tab key and moving the player, no label over another and every text at AA contrast at 800
// and 1400 px, one row per partition, nothing loaded from the network. Screenshots at both widths are
// kept in the build folder (run-report-*-800.png, run-report-*-1400.png).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "tests/host/devtools.h"
#include "tests/host/sim_run.h"
#include "tests/host/update_disc.h"
#include "tests/support/shell.h"

namespace {

using nlohmann::json;
using testshell::Outcome;
using testshell::Quote;
using testshell::Shell;

// A file that is missing or cannot be opened gives an empty string, not an error. The tests lean
// on this: an empty page or a screenshot of no bytes fails the check that follows the call.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The search goes on one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Chromium, headless, on a fresh profile that talks to nobody.
std::string Chromium(const std::string& profile) {
    // Gives only the start of a command line: it ends in a space, and the caller adds what to do
    // and the page. The profile path stands between single quotes, so it must not hold one itself.
    // Chromium refuses to start as root unless --no-sandbox is given.
    return "chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
           "--disable-background-networking --disable-component-update --disable-sync --user-data-dir='" +
           profile + "' ";
}

// What the page shows a sighted reader, measured in the browser: the marks, the labels drawn over one
// another, the texts under the AA contrast (4.5:1, 3:1 for large text), the headline.
constexpr const char* kMeasure = R"js((() => {
  const marks = [...document.querySelectorAll('.mark')];
  // A label drawn, or the tick of a mark whose label is left out; ticks may touch each other.
  const drawn = marks.map(m => {
    const l = m.querySelector('.label'), shown = getComputedStyle(l).display !== 'none';
    return {text: l.textContent, tick: !shown, r: (shown ? l : m).getBoundingClientRect()};
  });
  const overlaps = [];
  for (let i = 0; i < drawn.length; ++i)
    for (let j = i + 1; j < drawn.length; ++j) {
      const a = drawn[i].r, b = drawn[j].r;
      if (drawn[i].tick && drawn[j].tick) continue;
      if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
        overlaps.push(drawn[i].text + ' / ' + drawn[j].text);
    }
  const edge = document.querySelector('.timeline').getBoundingClientRect();
  const outside = drawn.filter(d => d.r.right > edge.right + 1 || d.r.left < edge.left - 1).map(d => d.text);
  const rgb = s => { const m = s.match(/[\d.]+/g).map(Number); return {r: m[0], g: m[1], b: m[2], a: m.length > 3 ? m[3] : 1}; };
  const lum = c => { const f = v => { v /= 255; return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4); };
                     return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b); };
  const behind = e => { for (; e; e = e.parentElement) { const c = rgb(getComputedStyle(e).backgroundColor); if (c.a > 0) return c; }
                        return {r: 255, g: 255, b: 255, a: 1}; };
  const low = [];
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n; (n = walk.nextNode());) {
    const e = n.parentElement;
    if (!n.textContent.trim() || e.closest('svg,script,style')) continue;
    const cs = getComputedStyle(e);
    if (cs.display === 'none' || cs.visibility === 'hidden' || !e.getClientRects().length) continue;
    const a = lum(rgb(cs.color)), b = lum(behind(e));
    const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    const size = parseFloat(cs.fontSize), large = size >= 24 || (size >= 18.66 && parseInt(cs.fontWeight) >= 700);
    if (ratio < (large ? 3 : 4.5)) low.push(n.textContent.trim().slice(0, 40) + ': ' + ratio.toFixed(2));
  }
  const outcome = document.getElementById('outcome');
  return {ids: marks.map(m => m.id), names: marks.map(m => m.getAttribute('aria-label')),
          buttons: marks.filter(m => m.tagName === 'BUTTON').length, overlaps, outside, low,
          headline: outcome ? outcome.textContent : '', look: outcome ? outcome.className : '',
          rows: document.querySelectorAll('#events tbody tr').length, width: innerWidth};
})())js";

// The accessibility tree's nodes by id, and the nodes below one of them with a role.
struct Tree {
    // Keyed by the node id as text, so a walk over the map goes in text order ("10" before "2"),
    // not in the order of the page.
    std::map<std::string, json> nodes;
    // An answer without a "nodes" list leaves the map empty instead of throwing; CheckPage tests
    // for that before it looks for anything.
    explicit Tree(const json& full) {
        if (full.is_object() && full.contains("nodes"))
            for (const json& n : full["nodes"]) nodes[n["nodeId"].get<std::string>()] = n;
    }
    // A role or name comes as an object with the text under "value"; a node without one gives an
    // empty string, which matches no role asked for here.
    static std::string Role(const json& n) { return n.contains("role") ? n["role"].value("value", "") : ""; }
    static std::string Name(const json& n) { return n.contains("name") ? n["name"].value("value", "") : ""; }
    // Gives copies, and leaves out nodes marked as ignored, which the browser does not expose to
    // assistive technology. A caller that keeps a pointer to one of them must keep the vector too.
    std::vector<json> WithRole(const std::string& role) const {
        std::vector<json> found;
        for (const auto& [id, n] : nodes)
            if (!n.value("ignored", false) && Role(n) == role) found.push_back(n);
        return found;
    }
    // Counts nodes at any depth, not only direct children, so rows grouped under another node are
    // found. The top node itself is not counted.
    int CountBelow(const json& top, const std::string& role) const {
        int count = 0;
        std::vector<std::string> todo;
        // The ids still to visit. They are taken from the back, so the order of the visit is not
        // that of the page, which makes no difference to a count.
        for (const json& c : top.value("childIds", json::array())) todo.push_back(c);
        while (!todo.empty()) {
            auto at = nodes.find(todo.back());
            todo.pop_back();
            // A child id may name a node that is not in the map; it is passed over with whatever
            // is below it.
            if (at == nodes.end()) continue;
            // Adds 1 or 0. An ignored node adds nothing, but its children are still put on the
            // list below, since a node that counts may sit under one that does not.
            count += !at->second.value("ignored", false) && Role(at->second) == role;
            for (const json& c : at->second.value("childIds", json::array())) todo.push_back(c);
        }
        return count;
    }
};

// Opens a report page at 800 and 1400 px and checks it as its readers meet it; gives its headline.
void CheckPage(devtools::Browser& browser, const std::string& page, const std::string& shotName,
               std::string* headline) {
    // The ASSERT lines here leave only this function, not the test that called it. That is also
    // why the headline goes out through a pointer: gtest's fatal checks need a function that
    // returns void.
    SCOPED_TRACE(shotName);
    EXPECT_TRUE(browser.Open("file://" + page, 800, 900)) << browser.Error();
    // Measured once at 800 px for the counts, ids and names used until the width loop, which
    // measures again at each width.
    json facts = browser.Evaluate(kMeasure);
    ASSERT_TRUE(facts.is_object()) << browser.Error();
    *headline = facts["headline"];
    size_t marks = facts["ids"].size();
    EXPECT_GT(marks, 0u);
    EXPECT_EQ(facts["buttons"].get<size_t>(), marks) << "every mark is a button";
    // At least, not exactly: the table may have rows that have no mark on the timeline.
    EXPECT_GE(facts["rows"].get<size_t>(), marks) << "every mark is a row of the table";

    // The accessibility tree: the headline, the table of the timeline with its rows, a button for every
    // mark by its words, the waveform's text alternative.
    Tree tree(browser.Call("Accessibility.getFullAXTree"));
    ASSERT_FALSE(tree.nodes.empty()) << browser.Error();
    bool headingFound = false;
    // The heading's whole accessible name must equal the text of the outcome element, so the
    // headline must be a heading by role and not just large text.
    for (const json& h : tree.WithRole("heading")) headingFound = headingFound || Tree::Name(h) == *headline;
    EXPECT_TRUE(headingFound) << "the headline is no heading";
    const json* timeline = nullptr;
    // Held in a variable because the pointer to the timeline's table points into it; looping over
    // the call's result directly would leave that pointer dangling after the loop.
    std::vector<json> tables = tree.WithRole("table");
    for (const json& t : tables)
        if (Tree::Name(t).rfind("What was heard or done", 0) == 0) timeline = &t;
    ASSERT_NE(timeline, nullptr) << "no table of the timeline in the accessibility tree";
    // The page's own count takes the rows of the table body only, the tree's count takes the
    // header row as well: 30 events give 31 rows.
    EXPECT_EQ(tree.CountBelow(*timeline, "row"), facts["rows"].get<int>() + 1)
        << "its rows and the header row";
    // Names are gathered in a set, so the count of 1 below means that some button carries the
    // mark's aria-label word for word.
    std::set<std::string> buttons;
    for (const json& b : tree.WithRole("button")) buttons.insert(Tree::Name(b));
    for (const json& name : facts["names"]) EXPECT_EQ(buttons.count(name.get<std::string>()), 1u) << name;
    bool waveform = false;
    for (const json& i : tree.WithRole("image"))
        waveform = waveform || Tree::Name(i).rfind("Waveform of", 0) == 0;
    EXPECT_TRUE(waveform) << "the waveform has no text alternative";

    // The Tab key reaches every mark; Enter on the first moves the player to its moment.
    browser.Evaluate("document.activeElement && document.activeElement.blur(), true");
    // Two sets of ids are compared by size: since only ids of marks are put into the first, equal
    // sizes mean that every mark was reached.
    std::set<std::string> reached;
    std::set<std::string> all;
    for (const json& id : facts["ids"]) all.insert(id.get<std::string>());
    std::string first;
    // Stops as soon as every mark has had the focus. The 20 presses beyond the number of marks
    // leave room for other things that take the focus, and the limit ends the loop when a mark can
    // never be reached.
    for (size_t press = 0; press < marks + 20 && reached.size() < all.size(); ++press) {
        ASSERT_TRUE(browser.Press("Tab")) << browser.Error();
        json focused = browser.Evaluate("document.activeElement ? document.activeElement.id : ''");
        std::string id = focused.is_string() ? focused.get<std::string>() : "";
        // The focus may also land on something that is no mark, or has no id and so gives an empty
        // string; neither counts as reached.
        if (all.count(id)) reached.insert(id);
        // Kept whatever it is, mark or not, so that the check after the loop fails when something
        // else takes the focus before the first mark.
        if (press == 0) first = id;
    }
    EXPECT_EQ(reached.size(), all.size()) << "marks the Tab key never reached";
    EXPECT_EQ(first, facts["ids"][0]) << "the first Tab goes to the first mark";
    // The loop left the focus on the last element it reached, so the first mark is focused again
    // before Enter is pressed.
    browser.Evaluate("document.getElementById('" + first + "').focus(), true");
    ASSERT_TRUE(browser.Press("Enter")) << browser.Error();
    // One evaluation fetches the player's time, the moment the mark carries in its data-t
    // attribute and the text shown to the reader, so that the three belong to the same state of
    // the page.
    json moved = browser.Evaluate(
        "[document.getElementById('player').currentTime, parseFloat(document.getElementById('" + first +
        "').dataset.t), document.getElementById('at').textContent]");
    ASSERT_TRUE(moved.is_array()) << browser.Error();
    // Compared within 0.01 s, as the player's clock need not give back exactly the number it was
    // set to.
    EXPECT_NEAR(moved[0].get<double>(), moved[1].get<double>(), 0.01) << "Enter did not move the player";
    EXPECT_EQ(moved[2].get<std::string>().rfind("Player at ", 0), 0u) << moved[2];

    // No label over another, every text readable, at both widths; a screenshot of each.
    for (int width : {800, 1400}) {
        SCOPED_TRACE(width);
        // The Enter check left a mark focused; without this its focus style could be part of the
        // measurement and of the screenshot.
        browser.Evaluate("document.activeElement && document.activeElement.blur(), true");
        ASSERT_TRUE(browser.Resize(width, 900)) << browser.Error();
        // The promise is resolved in an animation frame after the resize, so that the page can lay
        // itself out for the new width before it is measured.
        browser.Evaluate("new Promise(done => requestAnimationFrame(() => done(true)))");
        json seen = browser.Evaluate(kMeasure);
        ASSERT_TRUE(seen.is_object()) << browser.Error();
        // Proves that the resize took effect; otherwise both rounds could measure the same layout
        // and still pass.
        EXPECT_EQ(seen["width"].get<int>(), width);
        EXPECT_TRUE(seen["overlaps"].empty()) << seen["overlaps"].dump(1);
        EXPECT_TRUE(seen["outside"].empty()) << "beyond the timeline: " << seen["outside"].dump(1);
        EXPECT_TRUE(seen["low"].empty()) << "under AA contrast: " << seen["low"].dump(1);
        // Gives, for the demo at the first width, run-report-demo-800.png in the build folder.
        std::string shot = std::string(UPDATER_BINARY_DIR) + "/run-report-" + shotName + "-" +
                           std::to_string(width) + ".png";
        // The build folder outlives a run, so a picture left from before would otherwise satisfy
        // the size check when no new one is written.
        std::remove(shot.c_str());
        EXPECT_TRUE(browser.Screenshot(shot)) << browser.Error();
        // A missing file reads as 0 bytes and fails here too. The lower limit is there to tell a
        // drawn page from an almost empty picture.
        EXPECT_GT(Read(shot).size(), 10000u) << shot;
    }
}

TEST(RunReport, DemoRunInHeadlessChromium) {
    simtest::Root root;  // its folder holds the demo's device root, the run's outputs and the page
    std::string src = UPDATER_SOURCE_DIR, base = root.Path();
    std::string disc = base + "/demo";
    ASSERT_EQ(Shell(src + "/demo/build-disc '" + disc + "' '" + DISC_BUILD + "' >/dev/null 2>&1").status, 0);
    // Comes after the disc is built, because the script is given the disc's folder and writes the
    // scenario that the run below plays.
    ASSERT_EQ(
        Shell("python3 " + src + "/demo/user_scenario.py '" + disc + "' '" + base + "/user.scenario'").status,
        0);
    // The page is written inside the out folder, next to the run's other outputs, which is why its
    // links can be bare file names.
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
            // The target is what stands between the attribute's opening quote and the next one:
            // src="spoken.wav" gives spoken.wav.
            size_t start = at + attribute.size();
            std::string target = html.substr(start, html.find('"', start) - start);
            // Catches full addresses and also those that start with two slashes and take the
            // scheme of the page. The colon check below catches any scheme written without
            // slashes, such as data:.
            EXPECT_EQ(target.find("//"), std::string::npos) << target;
            EXPECT_EQ(target.find(':'), std::string::npos) << target;
        }
    }
    EXPECT_NE(html.find("src=\"spoken.wav\""), std::string::npos);

    std::string profile = base + "/chromium-profile";
    // The dumped DOM is the page after its scripts have run, unlike the file read above, so marks
    // and rows made by a script are counted as well.
    Outcome dom = Shell(Chromium(profile) + "--dump-dom 'file://" + page + "' 2>/dev/null");
    ASSERT_EQ(dom.status, 0);
    size_t prompts = 0;
    // The simulator's own transcript is the measure for the page: the number of prompt events in
    // it must be the number of prompt marks drawn.
    std::ifstream transcript(out + "/transcript.jsonl");
    for (std::string line; std::getline(transcript, line);)
        prompts += line.find("\"kind\":\"prompt\"") != std::string::npos;
    // Without a lower limit, a run that said nothing would pass the comparison below with 0 marks
    // for 0 prompts.
    ASSERT_GT(prompts, 20u);
    // The closing quote of the class is left out of the text searched for, so a mark that carries
    // further classes is counted too.
    EXPECT_EQ(Count(dom.out, "class=\"mark prompt-mark"), prompts);
    // Six partitions are listed, but only five are reported equal to their image, as many as the
    // headline counts as written.
    EXPECT_EQ(Count(dom.out, "<tr class=\"partition\">"), 6u);
    EXPECT_EQ(Count(dom.out, "equal to its image"), 5u);
    EXPECT_NE(dom.out.find("Update done: 5 partitions written, then restart"), std::string::npos);
    // The demo's user types 4 3 2 1: the keys by their names, with the digits they type.
    for (const char* key : {"key 4 pressed", "key 1 pressed (types 3 in a number)", "key 2 pressed",
                            "key 5 pressed (types 1 in a number)"})
        EXPECT_NE(dom.out.find(key), std::string::npos) << key;

    // The busiest page of all: its labels, its contrast, its keyboard use, at 800 and 1400 px.
    devtools::Browser browser(profile + "-devtools");
    ASSERT_TRUE(browser.Started()) << browser.Error();
    std::string headline;
    CheckPage(browser, page, "demo", &headline);
    // The headline is empty until CheckPage has read it, so this also fails when that function
    // gave up before then.
    EXPECT_EQ(headline, "Update done: 5 partitions written, then restart");

    // The same page from the out folder by the tool.
    Outcome again = Shell(std::string(RUN_REPORT) + " '" + out + "' --root '" + disc + "' --scenario '" +
                          base + "/user.scenario' -o '" + out + "/again.html' 2>&1");
    EXPECT_EQ(again.status, 0) << again.out;
    // Equal byte for byte: the page may depend only on the run's outputs, the disc and the
    // scenario, not on when it was made, which program made it or what the page is called.
    EXPECT_EQ(Read(out + "/again.html"), html);
}

// Each way a run ends has its own headline, in words; a failure says what failed and where, and the
// injected power cut or stop is an event of the timeline and a line of "Injected by the scenario".
TEST(RunReport, EachEndingHasItsHeadline) {
    struct Case {
        const char* name;
        const char* scenario;
        const char* headline;
        // Only the beginning of the page's headline; the page may add more words after it.
        const char* look;      // the headline's class: done, failed, cut
        const char* event;     // a mark of the events lane, or ""
        const char* injected;  // a line of the injected table, or ""
        bool full;             // checked in full in the browser (accessibility, keyboard, screenshots)
        bool term = false;     // stopped by TERM to updater-sim once the loader is being written
        // Given to the simulator as text. As this is the last member, the time-limit case must
        // write out both flags before it to set its 2 seconds.
        const char* limit = "60";
    };
    const Case cases[] = {
        {"done", "", "Update done: 5 partitions written, then restart", "done", "restart", "", false},
        {"failed", "fault flh1 write-error block 1\n", "Update FAILED: write error on /dev/flh1 block 1",
         "failed", "failed", "fault flh1 write-error block 1", true},
        {"power-cut", "power-cut when-writing flh1 block 1\n",
         "Power cut while /dev/flh1 block 1 was being written", "cut", "power cut",
         "power-cut when-writing flh1 block 1", true},
        {"stopped", "", "Stopped by TERM to updater-sim", "cut", "stopped", "", true, true},
        {"stop-line", "stop when-prompt upd037\n", "Stopped by the scenario's stop line", "cut", "timeout",
         "stop when-prompt upd037", false},
        {"time-limit", "", "Time limit reached", "cut", "timeout", "", false, false, "2"},
    };
    // One folder and one browser serve all the cases; the files of each case are kept apart in a
    // subfolder with the case's name.
    simtest::Root scratch;
    devtools::Browser browser(scratch.Path() + "/profile");
    ASSERT_TRUE(browser.Started()) << browser.Error();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new disc for each case, so that nothing written in one run, or left half written by a
        // power cut, is there when the next begins.
        updatetest::Disc disc;
        disc.Language("en-gb", 2);  // the prompts of the writing last seconds
        disc.FullImageFolder("en-gb");
        std::string base = scratch.Path() + "/" + c.name, out = base + "/out", page = base + "/report.html";
        // Written even when the scenario is empty, because the command line below always names the
        // file.
        scratch.Write(std::string(c.name) + "/run.scenario", c.scenario);
        // The arguments are a list, so the paths stand without the quotes that the shell commands
        // of the other tests need.
        std::vector<std::string> args = {simtest::SimBinary(),
                                         "--root",
                                         disc.Root().Path(),
                                         "--model",
                                         "OQ",
                                         "--scenario",
                                         base + "/run.scenario",
                                         "--out",
                                         out,
                                         "--speed",
                                         "10",
                                         "--limit",
                                         c.limit,
                                         "--report",
                                         page,
                                         "--echo"};
        simtest::Background sim(args);
        // Must hold before the kill below: a process id of 0 or -1 would send TERM to the test's
        // own process group or to every process it may signal.
        ASSERT_GT(sim.Pid(), 0);
        if (c.term) {
            // Waiting for this console line puts the signal in the middle of the writing. Sent
            // without waiting, it could arrive before the run had got that far.
            ASSERT_TRUE(sim.WaitForLine("Loader: 0x00000000"));
            kill(sim.Pid(), SIGTERM);
        }
        // The result is not looked at: if the report was never written, the page reads as empty
        // and the check below fails.
        sim.WaitForLine("updater-sim: run report");
        sim.Wait();
        std::string html = Read(page);
        ASSERT_FALSE(html.empty());
        EXPECT_NE(html.find("class=\"mark final-mark"), std::string::npos)
            << "no final event on the timeline";
        // Cuts the page down to the events lane, up to its first closing div, so that the same
        // word elsewhere on the page, in the table for example, cannot satisfy the check.
        std::string lane = html.substr(html.find("id=\"lane-events\""));
        lane = lane.substr(0, lane.find("</div>"));
        // The span's tags on both sides make the label match as a whole, not as a part of a longer
        // one.
        EXPECT_NE(lane.find(std::string("<span class=\"label\">") + c.event + "</span>"), std::string::npos)
            << lane;
        if (*c.injected) {
            std::string injected = html.substr(html.find("<table id=\"faults\">"));
            // A fault line is in force for the whole run and has no moment of its own, while a
            // power-cut or stop line fires at a time: "fault flh1 ..." expects "from the start",
            // "power-cut ..." expects "at ".
            std::string fired = std::string(c.injected).rfind("fault", 0) == 0 ? "from the start" : "at ";
            // The scenario line must fill the end of its cell and the time must start the very
            // next one, which ties the two together in one row.
            EXPECT_NE(injected.find(c.injected + std::string("</td><td>") + fired), std::string::npos)
                << "the line and when it fired: " << injected.substr(0, 400);
        }
        // The endings the issue names are checked in full; the others by their headline.
        std::string headline;
        if (c.full) {
            CheckPage(browser, page, c.name, &headline);
        } else {
            ASSERT_TRUE(browser.Open("file://" + page, 800, 900)) << browser.Error();
            json h = browser.Evaluate("document.getElementById('outcome').textContent");
            headline = h.is_string() ? h.get<std::string>() : "";
        }
        EXPECT_EQ(headline.rfind(c.headline, 0), 0u) << headline;
        // Both branches above leave the report open in the browser, so its class can be asked for
        // here. It must be the only class of the element.
        json look = browser.Evaluate("document.getElementById('outcome').className");
        EXPECT_EQ(look, c.look);
    }
}

// The audio player's file name is URL-encoded: a page written beside an out folder whose name holds a
// space and a '#' still plays its sound.
TEST(RunReport, AudioFileNameIsUrlEncoded) {
    updatetest::Disc disc;
    disc.Language("en-gb");
    simtest::Root scratch;
    // The '#' is the hard case: left as it is in a link, it would start a fragment and the browser
    // would look for a file called "run ". The page lies beside the folder, so the folder's name
    // has to be part of the link.
    std::string out = scratch.Path() + "/run #1 of 2", page = scratch.Path() + "/report.html";
    Outcome run = Shell(simtest::SimBinary() + " --root " + Quote(disc.Root().Path()) + " --model OQ --out " +
                        Quote(out) + " --speed 20 --report " + Quote(page) + " >/dev/null 2>&1");
    // Only status 2 is refused. How the run ends does not matter here, as long as it leaves a page
    // and its sound.
    ASSERT_NE(run.status, 2);
    std::string html = Read(page);
    EXPECT_NE(html.find("src=\"run%20%231%20of%202/spoken.wav\""), std::string::npos);
    devtools::Browser browser(scratch.Path() + "/profile");
    ASSERT_TRUE(browser.Started()) << browser.Error();
    ASSERT_TRUE(browser.Open("file://" + page, 800, 600)) << browser.Error();
    // Covers a player that has its metadata already and one still to load it. The handlers are set
    // before load() starts the loading afresh, so an error that came earlier is met again. Only
    // the first done() counts; later ones change nothing.
    json loaded = browser.Evaluate(
        "new Promise(done => { const p = document.getElementById('player');"
        " if (p.readyState > 0) done(p.duration); p.onloadedmetadata = () => done(p.duration);"
        " p.onerror = () => done(-1); p.load(); })");
    ASSERT_TRUE(loaded.is_number()) << browser.Error();
    EXPECT_GT(loaded.get<double>(), 0) << "the player could not load spoken.wav";
}

// Transcripts written by hand for the endings a short run does not give, and the words of the page for
// keys, signals, failures and scenario lines: the headline and the rows the page must hold.
TEST(RunReport, HandWrittenTranscripts) {
    struct Case {
        const char* what;
        // One JSON event a line, without a newline after the last. Offsets become block numbers on
        // the page: 131072 with blocks of 65536 bytes is block 2.
        const char* transcript;
        const char* scenario;
        // The whole headline, compared for equality. An exit status above 128 stands for a signal,
        // by the shell's convention: 139 is 128 + 11, and 11 is SEGV.
        const char* headline;
        std::vector<const char*> holds;  // texts the page holds
    };
    // In the failure cases the console line that explains the failure may come before or after the
    // update-failed event, and the headline must be right for both orders. In the key events a
    // release is the press's byte plus 128, so 10 and 138 are one key going down and up.
    const Case cases[] = {
        {"a hand-over",
         R"({"t":1,"kind":"handover","path":"/lpn/lpn1","argv":[],"by":"supervisor"})",
         "",
         "Handed over to the player application",
         {"Handed over by the supervisor at 1.0 s"}},
        {"a hand-over after a failed write",
         R"({"t":1,"kind":"flash-write","device":"/dev/flh2","offset":131072,"length":65536}
{"t":1.1,"kind":"update-failed","prompt":"upd029","said":"flash memory error"}
{"t":1.2,"kind":"console","text":"Write marche pas"}
{"t":2,"kind":"handover","path":"/lpn/lpn1","argv":[],"by":"worker"})",
         "",
         "Update FAILED: write that wrote nothing on /dev/flh2 block 2",
         {"Then handed over to the player application by the worker"}},
        {"a read-back that differs, then a restart",
         R"({"t":1,"kind":"flash-write","device":"/dev/flh1","offset":0,"length":65536}
{"t":1.1,"kind":"console","text":"Relecture differente: Kernel 0x00000000"}
{"t":1.2,"kind":"update-failed","prompt":"upd029","said":"flash memory error"}
{"t":3,"kind":"restart","command":"0x01234567"})",
         "",
         "Update FAILED: read-back differs from the image on /dev/flh1 block 0",
         {"Then the player restarted"}},
        {"an image that cannot be read",
         R"({"t":1,"kind":"flash-write","device":"/dev/flh1","offset":0,"length":65536}
{"t":1.1,"kind":"update-failed","prompt":"upd029","said":"flash memory error"}
{"t":1.2,"kind":"console","text":"Lecture image marche pas: Input/output error"}
{"t":3,"kind":"restart","command":"0x01234567"})",
         "",
         "Update FAILED: the image could not be read: Input/output error",
         {}},
        {"an update refused before any write",
         R"({"t":1,"kind":"update-failed","prompt":"upd029","said":"flash memory error"}
{"t":1.2,"kind":"console","text":"Update impossible: /dev/flh0: No such file or directory"}
{"t":3,"kind":"restart","command":"0x01234567"})",
         "",
         "Update FAILED: update impossible: /dev/flh0: No such file or directory",
         {}},
        {"a program killed by a signal",
         R"({"t":1,"kind":"exit","status":139})",
         "",
         "The program killed by SEGV",
         {}},
        {"a program that exited",
         R"({"t":1,"kind":"exit","status":3})",
         "",
         "The program exited with status 3",
         {}},
        {"no final event",
         R"({"t":1,"kind":"console","text":"Loader: 0x00000000"})",
         "",
         "The run left no final event",
         {}},
        {"a stop by INT, with keys and a signal by name",
         R"({"t":0.5,"kind":"key","byte":10}
{"t":0.55,"kind":"key","byte":138}
{"t":0.6,"kind":"key","byte":1}
{"t":0.7,"kind":"key","byte":22}
{"t":0.8,"kind":"signal","number":15,"thread":"keys","sent":true}
{"t":0.9,"kind":"fired","line":2,"text":"signal TERM thread keys when-prompt upd017"}
{"t":1,"kind":"unfired","line":3,"text":"power-cut when-prompt upd0017","waited":true}
{"t":1,"kind":"stopped","signal":2})",
         "pic silent\nsignal TERM thread keys when-prompt upd017\npower-cut when-prompt upd0017\n",
         "Stopped by INT to updater-sim",
         {"key 4 pressed</td>", "key 1 pressed (types 3 in a number)", "key confirm pressed",
          "TERM sent to the program, its keys thread", "<td>pic silent</td><td>from the start",
          "<td>signal TERM thread keys when-prompt upd017</td><td>at 0.90 s",
          "<td>power-cut when-prompt upd0017</td><td>never"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        simtest::Root scratch;
        // The transcript is the only file in the out folder: the tool must make its page without a
        // sound file, and no disc is named to it either.
        scratch.Write("out/transcript.jsonl", std::string(c.transcript) + "\n");
        scratch.Write("run.scenario", c.scenario);
        std::string page = scratch.Path() + "/report.html";
        Outcome r = Shell(std::string(RUN_REPORT) + " " + Quote(scratch.Path() + "/out") + " --scenario " +
                          Quote(scratch.Path() + "/run.scenario") + " -o " + Quote(page) + " 2>&1");
        ASSERT_EQ(r.status, 0) << r.out;
        std::string html = Read(page);
        // Searched without the closing bracket because the tag may carry attributes; the headline
        // starts after the bracket that ends the tag.
        size_t h1 = html.find("<h1");
        ASSERT_NE(h1, std::string::npos);
        std::string headline = html.substr(html.find('>', h1) + 1);
        headline = headline.substr(0, headline.find("</h1>"));
        EXPECT_EQ(headline, c.headline);
        for (const char* text : c.holds) EXPECT_NE(html.find(text), std::string::npos) << text;
        // Signals are to be shown by name, so the TERM of the last case must not appear as its
        // number, and the word "key" must not be put before a name that already starts with it.
        EXPECT_EQ(html.find("signal 15"), std::string::npos);
        EXPECT_EQ(html.find("key key"), std::string::npos);
    }
}

TEST(RunReport, HelpAndBadArguments) {
    Outcome help = Shell(std::string(RUN_REPORT) + " --help 2>&1");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--root"), std::string::npos);
    // In order: no argument at all, a folder that does not exist, an unknown option, and an option
    // without its value. They are put in the command unquoted so that the shell splits the last
    // two into two arguments.
    for (const char* bad : {"", "/nowhere/at/all", ". --colour", ". --root"}) {
        // The order of the redirections matters: stderr is first sent to where stdout goes, then
        // stdout alone is dropped. The other way round both would be lost.
        Outcome r = Shell(std::string(RUN_REPORT) + " " + bad + " 2>&1 >/dev/null");
        EXPECT_EQ(r.status, 2) << bad;
        // Exactly one newline means a message of one line, with no usage text or Python traceback
        // after it.
        EXPECT_EQ(Count(r.out, "\n"), 1u) << bad << ": " << r.out;
    }
}

}  // namespace
