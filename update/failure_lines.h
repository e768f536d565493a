// The console lines by which the update tells why it failed. The run report reads them to say what
// failed; the words are the updater's own.
#pragma once

inline constexpr const char kLineWriteFailed[] = "erreur writing";                // a block's write failed
inline constexpr const char kLineNothingWritten[] = "Write marche pas";           // a write wrote nothing
inline constexpr const char kLineReadBackDiffers[] = "Relecture differente";      // ": NAME 0xOFFSET" follows
inline constexpr const char kLineImageUnreadable[] = "Lecture image marche pas";  // ": WHY" follows
inline constexpr const char kLineImpossible[] = "Update impossible";              // ": WHAT: WHY" follows
