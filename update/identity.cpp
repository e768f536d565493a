// The device's identity record (its serial number in the loader partition), the serial file of the
// disc, and the keypad entry of serial-number digits.
#include <fcntl.h>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <memory>
#include <new>

#include "keypad/keypad.h"
#include "keypad/keys.h"
#include "media/media.h"
#include "platform/platform.h"
#include "prompts/messages.h"
#include "update/text_number.h"
#include "update/update.h"

IdentityRecord g_identity;

namespace {
constexpr const char* kLoader = kFlashPartitions[kLoaderPartition].device;

// Opens a file of the update folder without blocking; -1 when it cannot.
int OpenDiscFile(const char* name) {
    char path[sizeof UPDATE_FOLDER + 32];
    int n = snprintf(path, sizeof path, "%s%s", UPDATE_FOLDER, name);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path) return -1;
    return plat::Open(path, O_RDONLY | O_NONBLOCK);
}

void PutLe32(uint8_t* at, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
int32_t GetLe32(const uint8_t* at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(at[i]) << (8 * i);
    return static_cast<int32_t>(v);
}

// A number entry asked again: its question, then the digits typed so far, so that the user hears where
// the entry stands and goes on from there.
struct NumberQuestion {
    Prompt question;
    const char* digits;
};
void AskNumberAgain(const void* context) {
    const NumberQuestion* entry = static_cast<const NumberQuestion*>(context);
    PlayMessage(entry->question, nullptr, kPromptKeep);
    for (const char* d = entry->digits; *d; ++d) SpeakNumber(*d - '0', nullptr, kPromptKeep);
}
}  // namespace

void EncodeIdentity(const IdentityRecord& record, uint8_t out[kIdentitySize]) {
    PutLe32(out, record.first);
    PutLe32(out + 4, record.second);
    PutLe32(out + 8, record.third);
    std::memcpy(out + 12, record.rest, sizeof record.rest);
}

IdentityRecord DecodeIdentity(const uint8_t in[kIdentitySize]) {
    IdentityRecord record;
    record.first = GetLe32(in);
    record.second = GetLe32(in + 4);
    record.third = GetLe32(in + 8);
    std::memcpy(record.rest, in + 12, sizeof record.rest);
    return record;
}

// Characters 1-2: first number; 3: separator; 4-7: second number; 8: separator; 9-13: third number.
// Fields the text does not reach are 0; the rest of the record is zero.
void ParseSerial(const char* text, IdentityRecord* record) {
    char field[kSerialFileBytes + 1] = {};
    std::strncpy(field, text, kSerialFileBytes);
    field[2] = '\0';
    field[7] = '\0';
    std::memset(record, 0, sizeof *record);
    record->first = DecimalValue(field);
    record->second = DecimalValue(field + 3);
    record->third = DecimalValue(field + 8);
}

namespace {
// Digits, then nothing but blanks and line ends up to the end of the field; at least one digit when
// `needDigit`.
bool FieldValid(const char* field, size_t length, bool needDigit) {
    size_t i = 0;
    while (i < length && std::isdigit(static_cast<unsigned char>(field[i]))) ++i;
    if (needDigit && i == 0) return false;
    for (; i < length; ++i) {
        if (!std::isspace(static_cast<unsigned char>(field[i]))) return false;
    }
    return true;
}
}  // namespace

bool SerialFileUsable(const char* bytes, size_t got) {
    if (got == 0 || got > kSerialFileBytes || std::memchr(bytes, '\0', got)) return false;
    char text[kSerialFileBytes + 1] = {};
    std::memcpy(text, bytes, got);
    return SerialTextValid(text);
}

bool SerialTextValid(const char* text) {
    size_t length = strnlen(text, kSerialFileBytes);
    if (length < 4 || !FieldValid(text, 2, true)) return false;
    size_t secondEnd = length < 7 ? length : 7;
    if (!FieldValid(text + 3, secondEnd - 3, true)) return false;
    return length <= 8 || FieldValid(text + 8, length - 8, false);
}

IdentityMode ReadIdentity() {
    // Opened without blocking: a serial file that is a FIFO or a device is no serial file either.
    int file = OpenDiscFile(kSerialFile);
    if (file < 0) file = OpenDiscFile(kSerialOnlyMarker);
    if (file >= 0) {
        char text[kSerialFileBytes + 1] = {};
        struct stat st;
        ssize_t read = -1;
        if (plat::Fstat(file, &st) == 0 && S_ISREG(st.st_mode)) read = ReadFull(file, text, kSerialFileBytes);
        plat::Close(file);
        size_t got = read < 0 ? 0 : static_cast<size_t>(read);
        text[got] = '\0';
        if (!SerialFileUsable(text, got)) {
            // A file that does not hold the numbers is no serial number: the device keeps its own.
            printf("Serial.dat invalide\n");
        } else {
            ParseSerial(text, &g_identity);
            printf("Serial.dat present\n");
            return IdentityFromFile;
        }
    }
    int fd = plat::Open(kLoader, O_RDONLY);
    if (fd < 0) {
        printf("Erreur acces flash\n");
        return IdentityNone;
    }
    uint8_t bytes[kIdentitySize] = {};
    ssize_t got = -1;
    if (plat::Seek(fd, kIdentityOffset, SEEK_SET) == kIdentityOffset)
        got = plat::Read(fd, bytes, sizeof bytes);
    plat::Close(fd);
    if (got != kIdentitySize) {
        // A record read in part would later be stamped back as zeros or a mix: treat it as unreadable.
        printf("Erreur acces flash\n");
        return IdentityNone;
    }
    g_identity = DecodeIdentity(bytes);
    printf("No Serial.Dat\n");
    return IdentityFromFlash;
}

int EnterNumber(int count, Prompt question) {
    constexpr int kMaxDigits = 9;  // more than any entry asks for, and within the range of int
    if (count > kMaxDigits) count = kMaxDigits;
    char digits[kMaxDigits + 1] = {};
    int held = 0;
    const NumberQuestion entry = {question, digits};
    while (held < count) {
        KeyCode code =
            GetKeyAskingAgain(kRoleDigit | kRoleEndEntry | kRoleCancelEntry, AskNumberAgain, &entry);
        if (PressHas(code, kRoleEndEntry)) {
            printf("#\n\n");
            break;
        }
        if (PressHas(code, kRoleCancelEntry)) return -1;
        int digit = DigitOfPress(code);
        if (digit < 0) {
            if (code & (kKeyHeld | kKeyRelease)) continue;
            return -1;
        }
        digits[held++] = static_cast<char>('0' + digit);
        printf("%c\n", digits[held - 1]);
        SpeakNumber(digit, nullptr, kPromptClear);
    }
    if (held == 0) return -1;
    printf("AchNumber=%s\n", digits);
    return DecimalValue(digits);
}

int WriteIdentity() {
    int fd = plat::Open(kLoader, O_RDWR);
    if (fd < 0) {
        PlayMessage(Prompt::kFlashError, nullptr, kPromptKeep);
        printf("Erreur ouverture de flash\n");
        return kIdentityNotWritten;
    }
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[2 * kFlashBlock]);
    uint8_t* block = buffer.get();
    int result = kIdentityNotWritten;
    if (!block) {
        printf("WriteIdentity(): out of memory\n");
    } else if (ReadFull(fd, block, kFlashBlock) != kFlashBlock) {
        printf("Lecture marche pas!\n");
    } else {
        EncodeIdentity(g_identity, block + kIdentityOffset);
        int written = WriteFlashBlock(fd, 0, block, block + kFlashBlock);
        if (written != kBlockWritten && written != kBlockAlreadyThere) {
            printf("Ecriture marche pas!\n");
        } else if (plat::Fsync(fd) != 0) {
            printf("Ecriture marche pas!\n");
        } else {
            result = kIdentityWritten;
        }
    }
    // Every flash device failure is spoken, these two as well.
    if (result != kIdentityWritten) PlayMessage(Prompt::kFlashError, nullptr, kPromptKeep);
    plat::Sync();
    plat::Close(fd);
    return result;
}
