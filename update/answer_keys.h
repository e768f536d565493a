// The keys that answer the update's questions.
#pragma once

#include "common/types.h"

inline bool IsConfirmKey(KeyCode code) {
    return code == 278 || code == 282;
}
inline bool IsCancelKey(KeyCode code) {
    return code == 259 || code == 276 || code == 285;
}
