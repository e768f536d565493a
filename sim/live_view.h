// What a run shows and takes while it goes on: the terminal of `updater-sim --interactive` is the player's
// keypad, and a status line tells what is being said, what is being written and how the run ended.
#pragma once

#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace sim {

// The harness's side of a live run.
class LiveView {
   public:
    virtual ~LiveView() = default;
    // The descriptor to watch for input (-1: none).
    virtual int InputFd() const = 0;
    // Reads what arrived on InputFd: the key numbers to press, in order. Returns false when the user asked
    // to stop the run (Ctrl-C).
    virtual bool ReadKeys(std::vector<int>* keys) = 0;
    virtual void OnConsoleLine(const std::string& text) = 0;
    // Every event of the program, as its transcript line.
    virtual void OnEvent(const std::string& kind, const std::string& line) = 0;
    // The run's final event.
    virtual void OnEnd(const std::string& line) = 0;
};

// What the status line says of a prompt file: its name and what the catalogue says it says
// (`upd017 "confirm to continue, or cancel"`), or the name alone for a prompt outside the catalogue.
std::string PromptShown(const std::string& path);

// The terminal's keys and the player's key numbers.
struct KeyBinding {
    const char* terminal;  // the byte sequence a terminal sends
    const char* name;      // as shown in the key map
    int key;               // the player's key number
    const char* meaning;
};
const std::vector<KeyBinding>& KeyBindings();
// The key map as shown at the start and in --help, one binding a line.
std::string KeyMapText();

// Splits terminal input into key numbers. A lone escape byte at the end of `input` is the Escape key; an
// escape sequence that is not in the map is skipped whole. Ctrl-C sets *interrupt.
std::vector<int> KeysFromTerminal(const std::string& input, bool* interrupt);

// The roles (keypad/keys.h) a wait for a key takes, by name: "yes, no". With `terminalKeys`, each with the
// terminal's keys that press it: "yes (Enter), no (0 Escape)".
std::string AwaitedText(unsigned roles, bool terminalKeys);

// What the status line says, from the run's transcript events: the prompt being heard (from its `prompt`
// event until its `prompt-played`), the wait for a key (`key-wait` to `key-wait-end`), the blocks written
// to each partition (its `flash-write` events) and the last of them, and how the run ended.
class StatusLine {
   public:
    // `root`: the device root, whose partitions' sizes tell how far into a partition a write is ("": not
    // told).
    explicit StatusLine(std::string root = std::string()) : root_(std::move(root)) {}
    void OnEvent(const std::string& kind, const std::string& line);
    void OnEnd(const std::string& line);
    std::string Text() const;

   private:
    void OnFlashWrite(const std::string& device, long offset, long length);

    std::string root_;
    std::deque<std::string> sounding_;  // prompts opened and not yet played out, oldest first
    std::string waiting_;               // what the program waits for a key for; empty: no wait
    std::vector<std::pair<std::string, long>> written_;  // blocks written, per partition (short name)
    std::string writing_ = "-";
    std::string state_ = "running";
};

// The status line of the terminal: stdin in raw mode, key map at the start, program lines above the line.
class TerminalView : public LiveView {
   public:
    TerminalView() = default;
    ~TerminalView() override;
    TerminalView(const TerminalView&) = delete;
    TerminalView& operator=(const TerminalView&) = delete;

    // Puts the terminal on standard input into raw mode. False (with *error) when standard input is not a
    // terminal.
    bool Open(const std::string& root, std::string* error);
    void Close();

    int InputFd() const override { return open_ ? 0 : -1; }
    bool ReadKeys(std::vector<int>* keys) override;
    void OnConsoleLine(const std::string& text) override;
    void OnEvent(const std::string& kind, const std::string& line) override;
    void OnEnd(const std::string& line) override;

   private:
    void Draw();
    void Print(const std::string& text);

    bool open_ = false;
    StatusLine status_;
    std::string drawn_;
};

}  // namespace sim
