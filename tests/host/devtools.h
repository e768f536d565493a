// Test support: headless Chromium driven through its DevTools protocol on a pipe (--remote-debugging-pipe),
// so that a test can read a page's accessibility tree, press keys on it and take screenshots, without a
// display and without a network port. Every wait has a deadline: a browser that hangs fails the test.
#pragma once

#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>

namespace devtools {

class Browser {
   public:
    // Starts Chromium on a fresh profile in `profile` (a folder); Started() tells whether it answers.
    explicit Browser(const std::string& profile);
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    bool Started() const { return session_.size() > 0; }
    // What went wrong last (a protocol error, a deadline).
    const std::string& Error() const { return error_; }

    // A command of the page's session; its result, or null (with Error()) on an error or after the deadline.
    nlohmann::json Call(const std::string& method, const nlohmann::json& params = nlohmann::json::object());
    // Opens a page at this viewport width and waits for its load event.
    bool Open(const std::string& url, int width, int height);
    // Resizes the viewport (the page's resize handlers run).
    bool Resize(int width, int height);
    // The value of a JavaScript expression (awaited when it is a promise), or null.
    nlohmann::json Evaluate(const std::string& expression);
    // One press of a key: "Tab", "Enter".
    bool Press(const std::string& key);
    // A PNG of the whole page into `path`.
    bool Screenshot(const std::string& path);

   private:
    nlohmann::json Send(const std::string& method, const nlohmann::json& params, const std::string& session);
    // Reads messages until `match` holds for one (or the deadline); that message, or null.
    template <typename Match>
    nlohmann::json Await(Match match);
    bool ReadMessage(nlohmann::json* message, int timeoutMs);

    pid_t pid_ = -1;
    int toBrowser_ = -1, fromBrowser_ = -1;
    int nextId_ = 1;
    std::string buffer_, session_, error_;
};

// Bytes of base64 text (the protocol's screenshots).
std::string Base64Decode(const std::string& text);

}  // namespace devtools
