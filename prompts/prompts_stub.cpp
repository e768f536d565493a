// Placeholder until the prompt player lands: prompts are accepted and never heard.
#include "prompts/messages.h"

void InitMessages() {}
int PlayMessage(const char*, const char*, int) {
    return 0;
}
int PromptsPending() {
    return 0;
}
void KeyClick() {}
int SpeakNumber(int, const char*, int) {
    return 0;
}
int PlayNumberedPrompt(int n, int) {
    return n > 99999 ? -1 : 0;
}
