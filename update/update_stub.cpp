// Placeholder until the update engine lands.
#include "update/update.h"

int RunUpdate(const char*) {
    return 0;
}
void ConfirmErase() {}
