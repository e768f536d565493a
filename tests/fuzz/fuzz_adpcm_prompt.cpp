// An ADPCM prompt file of any content through the reading path of the prompt player and the conversion
// of the sound output: no crash, no undefined behaviour, no endless loop.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "audio/audio_internal.h"
#include "audio/convert.h"
#include "common/va_malloc.h"
#include "prompts/adpcm.h"
#include "prompts/chunks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("prompt", 0);
    if (fd < 0) return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    int rate = size >= 2 ? data[0] | data[1] << 8 : 0;
    ResetConverter();
    if (size >= 4) {
        SampleReader* reader = NewGetBuffer(fd, 4, static_cast<off_t>(size));
        AdpcmDecoder* decoder = NewADPCM();
        bool first = true;
        while (AudioBlock* chunk = GetBuffer(128, reader)) {
            AudioBlock* pcm = MonoToStereo(DecodeADPCM(chunk, decoder));
            va_free(ConvertTo44100(pcm, rate, first));
            first = false;
        }
        FreeADPCM(decoder);
        FreeGetBuffer(reader);
    }
    close(fd);
    return 0;
}
