/*
 * Turns terminal bytes into player key numbers and transcript events into a single status line
 * that is redrawn in place. ReadKeys hands raw input to KeysFromTerminal, which matches it against
 * the KeyBindings table; the same table feeds the key map and the key names shown during a wait.
 * Events go the other way: TerminalView passes each to its StatusLine, which keeps the state, and
 * Draw renders that state as text. Nothing is drawn before Open succeeds or after Close, and the
 * saved terminal settings are shared by the whole process, so only one view may be open at a time.
 */
#include "sim/live_view.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "keypad/keys.h"
#include "platform/flash_layout.h"
#include "prompts/catalogue.h"
#include "sim/transcript.h"

namespace sim {
namespace {

constexpr char kInterrupt = 3;  // Ctrl-C in raw mode

// The settings found by Open before it changes them, and put back by Close. A second Open in
// between would store raw mode here as the state to return to.
struct termios g_saved;

// The last path component without its last extension: "/a/upd017.wav" gives "upd017", and
// "x.y.wav" gives "x.y".
std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// write may take only part of the text, hence the loop. On an error the rest is dropped, because a
// lost piece of display must not stop the run.
void WriteOut(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::string PromptShown(const std::string& path) {
    std::string name = BaseName(path);
    const PromptInfo* info = FindPrompt(name.c_str());
    return info ? name + " \"" + info->said + "\"" : name;
}

const std::vector<KeyBinding>& KeyBindings() {
    // Arrow keys have two entries because terminals send ESC [ or ESC O depending on their
    // cursor-key mode. Entries with the same name must stay next to each other, since KeyMapText
    // drops only adjacent repeats.
    static const std::vector<KeyBinding> bindings = {
        {"0", "0", KeyNamed("0"), "digit 0"},
        {"1", "1", KeyNamed("1"), "digit 1"},
        {"2", "2", KeyNamed("2"), "digit 2 (previous language)"},
        {"3", "3", KeyNamed("3"), "digit 3"},
        {"4", "4", KeyNamed("4"), "digit 4 (previous language)"},
        {"5", "5", KeyNamed("5"), "digit 5"},
        {"6", "6", KeyNamed("6"), "digit 6 (next language)"},
        {"7", "7", KeyNamed("7"), "digit 7"},
        {"8", "8", KeyNamed("8"), "digit 8 (next language)"},
        {"9", "9", KeyNamed("9"), "digit 9"},
        {"\x1b[D", "Left", KeyNamed("4"), "previous (the 4 key)"},
        {"\x1bOD", "Left", KeyNamed("4"), "previous (the 4 key)"},
        {"\x1b[A", "Up", KeyNamed("2"), "previous (the 2 key)"},
        {"\x1bOA", "Up", KeyNamed("2"), "previous (the 2 key)"},
        {"\x1b[C", "Right", KeyNamed("6"), "next (the 6 key)"},
        {"\x1bOC", "Right", KeyNamed("6"), "next (the 6 key)"},
        {"\x1b[B", "Down", KeyNamed("8"), "next (the 8 key)"},
        {"\x1bOB", "Down", KeyNamed("8"), "next (the 8 key)"},
        {"\r", "Enter", KeyNamed("confirm"), "confirm"},
        {"\n", "Enter", KeyNamed("confirm"), "confirm"},
        {"\x1b", "Escape", KeyNamed("cancel"), "cancel, or leave"},
        {"+", "+", KeyNamed("volume up"), "volume up"},
        {"=", "+", KeyNamed("volume up"), "volume up"},
        {"-", "-", KeyNamed("volume down"), "volume down"},
    };
    return bindings;
}

std::string KeyMapText() {
    std::string out;
    std::string last;
    for (const KeyBinding& b : KeyBindings()) {
        if (b.name == last) continue;
        last = b.name;
        char line[128];
        std::snprintf(line, sizeof line, "  %-7s key %-3d %s\n", b.name, b.key, b.meaning);
        out += line;
    }
    out += "  Ctrl-C          ends the run (final event \"stopped\")\n";
    return out;
}

std::vector<int> KeysFromTerminal(const std::string& input, bool* interrupt) {
    std::vector<int> keys;
    size_t at = 0;
    while (at < input.size()) {
        // Keys before and after a Ctrl-C in the same input are still collected; the caller learns
        // of the interrupt only through the flag.
        if (input[at] == kInterrupt) {
            *interrupt = true;
            ++at;
            continue;
        }
        // The longest match wins, because the Escape key's single byte is also the start of every
        // arrow sequence: for ESC [ D both match, with lengths 1 and 3, and Left is taken. The
        // order of the table therefore doesn't matter here.
        const KeyBinding* best = nullptr;
        size_t bestLength = 0;
        for (const KeyBinding& b : KeyBindings()) {
            size_t n = std::strlen(b.terminal);
            if (n > bestLength && input.compare(at, n, b.terminal) == 0) {
                best = &b;
                bestLength = n;
            }
        }
        if (input[at] == '\x1b' && at + 1 < input.size() && bestLength <= 1) {
            // An escape sequence of some other key (a function key, Home ...): skipped whole.
            size_t end = at + 1;
            // The '[' or 'O' must be stepped over first, as it lies in the range of final bytes
            // itself and would end the scan at once. For ESC [ 1 5 ~ the scan starts at '1',
            // passes the digits and stops at '~', so all five bytes go and no digit key is pressed
            // by mistake.
            if (end < input.size() && (input[end] == '[' || input[end] == 'O')) ++end;
            while (end < input.size() && !(input[end] >= 0x40 && input[end] <= 0x7E)) ++end;
            // A sequence cut off by the end of the input is dropped up to that end.
            at = end < input.size() ? end + 1 : end;
            continue;
        }
        if (best) {
            keys.push_back(best->key);
            at += bestLength;
        } else {
            ++at;  // a key the player does not have
        }
    }
    return keys;
}

std::string AwaitedText(unsigned roles, bool terminalKeys) {
    std::string text;
    for (const KeyRoleName& r : kKeyRoleNames) {
        // `roles` is a bit mask; the names come out in the order of kKeyRoleNames, whatever the
        // order of the bits.
        if (!(roles & r.role)) continue;
        if (!text.empty()) text += ", ";
        text += r.name;
        if (!terminalKeys) continue;
        std::string keys;
        if (r.role == kRoleDigit) {
            keys = "0-9";
        } else {
            for (const KeyBinding& b : KeyBindings()) {
                const PlayerKey* key = PlayerKeyOf(b.key);
                // Tells whether the name is already listed, as with the two entries of an arrow
                // key. The spaces around both sides make it compare whole names, so a short name
                // isn't found inside a longer one.
                bool named = (" " + keys + " ").find(" " + std::string(b.name) + " ") != std::string::npos;
                if (!key || !(RolesOf(*key) & r.role) || named) continue;
                keys += (keys.empty() ? "" : " ") + std::string(b.name);
            }
        }
        if (!keys.empty()) text += " (" + keys + ")";
    }
    return text;
}

void StatusLine::OnEvent(const std::string& kind, const std::string& line) {
    TranscriptEvent event;
    if (!ReadEvent(line, &event)) return;
    if (kind == "prompt") {
        sounding_.push_back(PromptShown(event.Text("path")));
    } else if (kind == "prompt-played") {
        // The prompts are played out in the order they were opened.
        std::string shown = PromptShown(event.Text("path"));
        // Everything up to and including the finished prompt goes, so an older one whose end was
        // never reported can't stay at the front: with a, b, c open, the end of b leaves c. A
        // prompt that isn't in the queue changes nothing.
        auto it = std::find(sounding_.begin(), sounding_.end(), shown);
        if (it != sounding_.end()) sounding_.erase(sounding_.begin(), it + 1);
    } else if (kind == "key-wait") {
        waiting_ = AwaitedText(static_cast<unsigned>(event.Number("roles", 0)), true);
        // An empty waiting_ means that there is no wait, so a mask without a named role needs a
        // text of its own.
        if (waiting_.empty()) waiting_ = "any key";
    } else if (kind == "key-wait-end") {
        waiting_.clear();
    } else if (kind == "flash-write") {
        OnFlashWrite(event.Text("device"), static_cast<long>(event.Number("offset", 0)),
                     static_cast<long>(event.Number("length", 0)));
    }
}

void StatusLine::OnFlashWrite(const std::string& device, long offset, long length) {
    // Without a slash, find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole
    // name.
    std::string name = device.substr(device.find_last_of('/') + 1);
    auto it = std::find_if(written_.begin(), written_.end(), [&](const auto& w) { return w.first == name; });
    // New partitions go to the end, so the line lists them in the order of their first write.
    if (it == written_.end()) it = written_.insert(written_.end(), {name, 0});
    ++it->second;
    writing_ = name + " block " + std::to_string(offset / kFlashBlock);
    struct stat st;
    // The percentage is where this write ends, rounded down: offset 400000 and length 100000 in a
    // file of 1000000 bytes give 50%. It doesn't add up what was written. The size test also keeps
    // the division from a zero size.
    if (!root_.empty() && stat((root_ + device).c_str(), &st) == 0 && st.st_size > 0)
        writing_ += " (" + std::to_string((offset + length) * 100 / st.st_size) + "% of the partition)";
}

void StatusLine::OnEnd(const std::string& line) {
    TranscriptEvent event;
    // A line that can't be read, or has no kind, shows as "ended: ?". The block counts and the
    // last write are kept, so they remain visible after the end.
    state_ = "ended: " + (ReadEvent(line, &event) && !event.kind.empty() ? event.kind : std::string("?"));
    // Nothing plays and nothing waits once the run has ended.
    sounding_.clear();
    waiting_.clear();
}

std::string StatusLine::Text() const {
    // The front of the queue is the oldest prompt, the one being heard. Before the first event the
    // whole line reads "saying - | writing - | running".
    std::string text = "saying " + (sounding_.empty() ? std::string("-") : sounding_.front());
    if (!waiting_.empty()) text += " | waiting for a key: " + waiting_;
    if (!written_.empty()) {
        text += " | blocks written:";
        for (size_t i = 0; i < written_.size(); ++i)
            text += (i ? ", " : " ") + written_[i].first + " " + std::to_string(written_[i].second);
    }
    return text + " | writing " + writing_ + " | " + state_;
}

TerminalView::~TerminalView() {
    Close();
}

bool TerminalView::Open(const std::string& root, std::string* error) {
    status_ = StatusLine(root);
    if (!isatty(STDIN_FILENO)) {
        *error = "--interactive needs a terminal on standard input";
        return false;
    }
    if (tcgetattr(STDIN_FILENO, &g_saved) != 0) {
        *error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
        return false;
    }
    struct termios raw = g_saved;
    // Without ICANON bytes arrive at once instead of by line, without ECHO typed keys don't spoil
    // the status line, and without ISIG Ctrl-C arrives as byte 3, which KeysFromTerminal looks
    // for, instead of raising SIGINT.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR));
    // A read blocks until at least one byte is there, so ReadKeys is meant to be called once the
    // descriptor has input.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
        *error = std::string("cannot set the terminal's mode: ") + std::strerror(errno);
        return false;
    }
    // Must come before Print and Draw, which do nothing while the view is closed.
    open_ = true;
    Print("The terminal is the player's keypad:\n" + KeyMapText());
    Draw();
    return true;
}

void TerminalView::Close() {
    // Makes a second call harmless, such as the destructor's after an explicit Close, and leaves
    // the terminal alone when Open failed.
    if (!open_) return;
    open_ = false;
    WriteOut("\n");
    tcsetattr(STDIN_FILENO, TCSANOW, &g_saved);
}

bool TerminalView::ReadKeys(std::vector<int>* keys) {
    char buf[256];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    // An error or the end of input counts as no keys, not as a request to stop.
    if (n <= 0) return true;
    bool interrupt = false;
    std::vector<int> got = KeysFromTerminal(std::string(buf, static_cast<size_t>(n)), &interrupt);
    keys->insert(keys->end(), got.begin(), got.end());
    return !interrupt;
}

void TerminalView::OnConsoleLine(const std::string& text) {
    Print(text + "\n");
    Draw();
}

void TerminalView::OnEvent(const std::string& kind, const std::string& line) {
    status_.OnEvent(kind, line);
    Draw();
}

void TerminalView::OnEnd(const std::string& line) {
    status_.OnEnd(line);
    Draw();
}

void TerminalView::Print(const std::string& text) {
    if (!open_) return;
    // Raw mode: a line end needs its carriage return.
    std::string out = "\r\x1b[K";
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    WriteOut(out);
    // The text has overwritten the status line, so the remembered copy is forgotten; otherwise
    // Draw would see an unchanged status and leave the line missing. The text should end in a
    // newline, or the next Draw erases its last line.
    drawn_.clear();
}

void TerminalView::Draw() {
    if (!open_) return;
    std::string status = status_.Text();
    // A line longer than the terminal would wrap, and the next one could not be drawn over it.
    struct winsize size = {};
    // The last column stays free: at 80 columns, a status of 80 bytes or more is cut to 79.
    // Lengths are counted in bytes.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 && status.size() >= size.ws_col)
        status.resize(size.ws_col - 1u);
    if (status == drawn_) return;
    drawn_ = status;
    WriteOut("\r\x1b[K" + status);
}

}  // namespace sim
