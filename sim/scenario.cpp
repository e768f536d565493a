/*
 * Parses a scenario's text, one instruction a line, into set-up values and a list of events, each
 * made of one action and one condition. ParseScenario strips the comment, offers the words to
 * ParseSetup, and treats what that refuses as an event: first the action's words, then the
 * condition from the index where they end. The first bad line stops the parse with an error naming
 * it. Set-up lines are also kept as text, which is the only trace the flash, sound, mixer and
 * fault lines leave here. ScenarioWarnings is a separate pass over the parsed events.
 */
#include "sim/scenario.h"

#include <csignal>
#include <cstdlib>
#include <sstream>

#include "platform/sim/sim_flash.h"
#include "prompts/catalogue.h"

namespace sim {
namespace {

// The whole word must be a number within min and max, or *out stays untouched. Base 0 takes C
// notation, so 0x10 is 16 and 010 is 8. On overflow strtol returns the limit of long, which the
// range check rejects for the bounds used in this code.
bool ParseLong(const std::string& word, long min, long max, long* out) {
    if (word.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(word.c_str(), &end, 0);
    if (*end != '\0' || v < min || v > max) return false;
    *out = v;
    return true;
}

bool ParseSeconds(const std::string& word, double* out) {
    if (word.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(word.c_str(), &end);
    // Written as !(v >= 0) so that NaN, for which every comparison is false, is refused along with
    // negative numbers. Infinity fails the upper limit.
    if (*end != '\0' || !(v >= 0) || v > 1e7) return false;
    *out = v;
    return true;
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) words.push_back(w);
    return words;
}

// Accepts exactly flh0 to flh5, without a directory.
bool IsPartition(const std::string& dev) {
    return dev.size() == 4 && dev.compare(0, 3, "flh") == 0 && dev[3] >= '0' && dev[3] <= '5';
}

// fault DEV KIND [block K] | fault image NAME KIND block K: the kinds, what each strikes and which name a
// block are the simulated flash's (platform/sim/sim_flash.h); a block is a decimal number.
bool FaultLineValid(const std::vector<std::string>& w) {
    bool image = w.size() > 1 && w[1] == "image";
    // The image form has one more word before the kind, so all later positions are counted from
    // here: in "fault flh2 KIND block 7" the kind is word 2 and the line has at + 3 = 5 words.
    size_t at = image ? 3 : 2;  // the kind's word
    const FaultWord* named = w.size() > at ? FaultNamed(w[at], image) : nullptr;
    if (!named) return false;
    if (image ? w[2].find('/') != std::string::npos : !IsPartition(w[1])) return false;
    // The word count must match exactly: a kind without a block refuses one, and a kind with a
    // block demands it.
    if (!FaultHasBlock(named->kind)) return w.size() == at + 1;
    long block = 0;
    // The digits test comes on top of ParseLong, which alone would also take a sign or a
    // hexadecimal number. The value itself is only checked here and not kept.
    return w.size() == at + 3 && w[at + 1] == "block" &&
           w[at + 2].find_first_not_of("0123456789") == std::string::npos &&
           ParseLong(w[at + 2], 0, 1L << 30, &block);
}

// The set-up lines; false when the line is not one of them, *bad set when it is but is malformed.
bool ParseSetup(const std::vector<std::string>& w, Scenario* s, bool* bad) {
    *bad = true;
    // *bad stays true until the end of the function, so each early `return true` below reports a
    // malformed line. A new kind of line only has to return early on bad words and fall through on
    // good ones.
    long n = 0, f = 0, v = 0;
    const std::string& kind = w[0];
    if (kind == "keyboard") {
        if (w.size() == 2 && w[1] == "missing") {
            s->kbMissing = true;
        } else if (w.size() == 3 && w[1] == "ready" && w[2] == "now") {
            s->kbReady = KeyboardReady::kNow;
        } else if (w.size() == 3 && w[1] == "ready" && w[2] == "never") {
            s->kbReady = KeyboardReady::kNever;
        } else if (w.size() == 4 && w[1] == "ready" && w[2] == "after" && ParseLong(w[3], 0, 1000000, &n)) {
            s->kbReady = KeyboardReady::kAfter;
            // A later keyboard line replaces the readiness set by an earlier one, whereas the pic
            // lines for stray bytes and reports add up.
            s->kbReadyAfter = static_cast<int>(n);
        } else {
            return true;
        }
    } else if (kind == "pic") {
        if (w.size() == 2 && w[1] == "missing") {
            s->picMissing = true;
        } else if (w.size() == 2 && w[1] == "silent") {
            s->picSilent = true;
        } else if (w.size() == 3 && w[1] == "stray-byte" && ParseLong(w[2], 0, 255, &v)) {
            s->picStrayBytes.push_back(static_cast<int>(v));
        } else if (w.size() == 6 && w[1] == "report" && ParseLong(w[2], 0, 255, &f) &&
                   ParseLong(w[3], 0, 255, &v) && w[4] == "after-heartbeats" &&
                   ParseLong(w[5], 0, 1000000, &n)) {
            // "pic report 3 1 after-heartbeats 20" is stored as {3, 1, 20}.
            s->picReports.push_back({static_cast<int>(f), static_cast<int>(v), static_cast<int>(n)});
        } else {
            return true;
        }
    } else if (kind == "flash") {
        // flash write-time MS; flash cache on|off
        bool writeTime = w.size() == 3 && w[1] == "write-time" && ParseLong(w[2], 0, 600000, &n);
        bool cache = w.size() == 3 && w[1] == "cache" && (w[2] == "on" || w[2] == "off");
        // Neither value is stored in a field; the line reaches the scenario through setupLines.
        if (!writeTime && !cache) return true;
    } else if (kind == "sound" || kind == "mixer") {
        if (w.size() != 2 || w[1] != "missing") return true;
    } else if (kind == "fault") {
        if (!FaultLineValid(w)) return true;
    } else {
        *bad = false;
        return false;
    }
    *bad = false;
    return true;
}

// Reads the condition that starts at word `at` and must fill the rest of the line, as a surplus
// word makes the count wrong. *c may be partly filled on failure, so the caller must then discard
// it. when-console isn't known here, because its text can't be rebuilt from split words.
bool ParseCondition(const std::vector<std::string>& w, size_t at, Condition* c) {
    if (at >= w.size()) return false;
    const std::string& kind = w[at];
    if (kind == "at") {
        c->kind = Condition::kAt;
        return w.size() == at + 2 && ParseSeconds(w[at + 1], &c->at);
    }
    if (kind == "when-prompt") {
        c->kind = Condition::kWhenPrompt;
        if (w.size() != at + 2) return false;
        c->text = w[at + 1];
        return true;
    }
    if (kind == "when-writing") {
        c->kind = Condition::kWhenWriting;
        // "when-writing flh3 block 12" is four words from `at`; the partition goes to text and 12
        // to block.
        if (w.size() != at + 4 || !IsPartition(w[at + 1]) || w[at + 2] != "block") return false;
        c->text = w[at + 1];
        return ParseLong(w[at + 3], 0, 1L << 30, &c->block);
    }
    return false;
}

}  // namespace

// Names are matched exactly, in capitals and without SIG. 0 is no signal's number and so means an
// unknown name.
int SignalByName(const std::string& name) {
    if (name == "TERM") return SIGTERM;
    if (name == "INT") return SIGINT;
    if (name == "HUP") return SIGHUP;
    if (name == "QUIT") return SIGQUIT;
    if (name == "SEGV") return SIGSEGV;
    return 0;
}

bool IsThreadRole(const std::string& role) {
    for (const char* r : {"main", "keys", "prompts", "audio", "pic", "signals"}) {
        if (role == r) return true;
    }
    return false;
}

// Adds to *s without clearing it, so the caller should pass a fresh Scenario. After a failure *s
// still holds the lines before the bad one.
bool ParseScenario(const std::string& text, Scenario* s, std::string* error) {
    std::istringstream in(text);
    std::string raw;
    int number = 0;
    while (std::getline(in, raw)) {
        // Blank and comment lines count too, so the number in a message is the one an editor
        // shows.
        ++number;
        // Without a '#', find gives npos and the whole line stays. A '#' starts a comment
        // anywhere, so a when-console text can't contain one.
        std::string line = raw.substr(0, raw.find('#'));
        std::vector<std::string> w = Words(line);
        if (w.empty()) continue;
        auto fail = [&](const char* why) {
            *error = "scenario line " + std::to_string(number) + ": " + why + ": " + raw;
            return false;
        };
        bool bad = false;
        if (ParseSetup(w, s, &bad)) {
            if (bad) return fail("malformed set-up line");
            // Set-up lines may stand between events; they are gathered in their own list in the
            // order of the text.
            s->setupLines.push_back(line);
            continue;
        }
        EventLine e;
        e.lineNumber = number;
        e.text = raw;
        size_t condAt = 0;
        long n = 0;
        // A press, hold or release without a number doesn't enter this branch and ends as an
        // unknown instruction.
        if ((w[0] == "press" || w[0] == "hold" || w[0] == "release") && w.size() >= 2) {
            if (!ParseLong(w[1], 0, 127, &n)) return fail("key number must be 0 to 127");
            e.action.kind = w[0] == "press"  ? Action::kPress
                            : w[0] == "hold" ? Action::kHold
                                             : Action::kRelease;
            e.action.key = static_cast<int>(n);
            condAt = 2;
        } else if (w[0] == "signal" && w.size() >= 2) {
            e.action.kind = Action::kSignal;
            e.action.signal = SignalByName(w[1]);
            if (e.action.signal == 0) return fail("signal must be TERM, INT, HUP, QUIT or SEGV");
            condAt = 2;
            // The optional thread moves the condition: in "signal TERM at 5" it starts at word 2,
            // in "signal TERM thread main at 5" at word 4.
            if (w.size() >= 4 && w[2] == "thread") {
                if (!IsThreadRole(w[3]))
                    return fail("thread must be main, keys, prompts, audio, pic or signals");
                e.action.thread = w[3];
                condAt = 4;
            }
        } else if (w[0] == "stop") {
            e.action.kind = Action::kStop;
            condAt = 1;
        } else if (w[0] == "power-cut") {
            e.action.kind = Action::kPowerCut;
            condAt = 1;
        } else if (w[0] == "wait") {
            e.action.kind = Action::kWait;
            condAt = 1;
        } else {
            return fail("unknown instruction");
        }
        // when-console takes the rest of the line, as written, as its text.
        if (condAt < w.size() && w[condAt] == "when-console") {
            // Works on the line, not on the words, so that spacing inside the text survives: "stop
            // when-console  Update  done" waits for "Update  done" with both inner spaces. The
            // words before the condition are fixed ones or numbers, so the first match is the
            // condition itself.
            size_t pos = line.find("when-console");
            std::string rest = line.substr(pos + std::string("when-console").size());
            size_t b = rest.find_first_not_of(" \t");
            // getline leaves the carriage return of a CRLF file in place, and it must not become
            // part of the awaited text.
            size_t e2 = rest.find_last_not_of(" \t\r");
            if (b == std::string::npos) return fail("when-console needs a text");
            e.condition.kind = Condition::kWhenConsole;
            e.condition.text = rest.substr(b, e2 - b + 1);
        } else if (!ParseCondition(w, condAt, &e.condition)) {
            return fail(
                "event needs one condition: at T, when-prompt NAME, when-console TEXT or "
                "when-writing DEV block K");
        }
        s->events.push_back(e);
    }
    return true;
}

std::vector<std::string> ScenarioWarnings(const Scenario& scenario) {
    std::vector<std::string> warnings;
    for (const EventLine& e : scenario.events) {
        const char* name = e.condition.text.c_str();
        // Only when-prompt names are checked, and numbered prompt names pass even when the
        // catalogue lacks them. An unknown name is a warning and not an error, so such a scenario
        // still parses.
        if (e.condition.kind != Condition::kWhenPrompt || FindPrompt(name) || IsNumberedPromptName(name))
            continue;
        warnings.push_back(
            "line " + std::to_string(e.lineNumber) + ": '" + e.condition.text +
            "' is no prompt the updater says (prompts/catalogue.h): the line would wait for it "
            "to the end");
    }
    return warnings;
}

}  // namespace sim
