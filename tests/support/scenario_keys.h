// The keys of a scenario's lines, by their names in the key table (keypad/keys.h): a test says
// Press("confirm") + " when-prompt upd017", never the key's number. A name the table lacks does not build.
#pragma once

#include <initializer_list>
#include <string>

#include "keypad/keys.h"

namespace testkeys {

// A key of the table by its name, or a number the table gives no key; both checked while compiling.
class Key {
   public:
    consteval Key(const char* name) : number_(KeyNamed(name)) {
        if (number_ < 0) throw "no key of that name in keypad/keys.h";
    }
    // A key byte (0..127) that is no key of the table, which the updater meets nowhere: for the tests of
    // a key without a meaning.
    static consteval Key Unlisted(int number) {
        if (number < 0 || number > 127 || KeyIndexOf(number) >= 0)
            throw "not a key byte missing from the table";
        return Key(number, 0);
    }
    constexpr int Number() const { return number_; }

   private:
    constexpr Key(int number, int) : number_(number) {}
    int number_;
};

// The start of a scenario's key line, "press N", "hold N" or "release N"; the condition follows.
inline std::string Press(Key key) {
    return "press " + std::to_string(key.Number());
}
inline std::string Hold(Key key) {
    return "hold " + std::to_string(key.Number());
}
inline std::string Release(Key key) {
    return "release " + std::to_string(key.Number());
}

// A scenario's text from its lines, each given without its "\n".
inline std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The keys the scenarios type the digits 0 to 9 with in a number entry: the keys named by the digits,
// except that 1 and 3 are typed with keys 5 and 1, which type them too.
inline constexpr Key kTypingKeys[10] = {"0", "key 5", "2", "key 1", "4", "5", "6", "7", "8", "9"};

consteval bool EachTypesItsDigit() {
    for (int digit = 0; digit < 10; ++digit)
        if (DigitOfPress(KeyPressOf(kTypingKeys[digit].Number())) != digit) return false;
    return true;
}
static_assert(EachTypesItsDigit(), "a typing key types another digit");

}  // namespace testkeys
