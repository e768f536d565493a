// The MPEG audio decoder as the rest of the system sees it: open a prompt file, take its PCM frame by
// frame, ask for its format, close it. Integer arithmetic only; MPEG-1 and MPEG-2 low sampling
// frequencies, Layers I, II and III (ISO/IEC 11172-3, ISO/IEC 13818-3).
#pragma once

#include <cstdio>

#include "common/types.h"

struct MpegDecoder;

// Opens `path` and locks onto its first frame (after a leading ID3v2 tag, if any). `start` >= 0 is a time
// in milliseconds from the first frame, < 0 an absolute byte position (-start). `end` >= 0 is a time in
// milliseconds, -1 the end of the file, < -1 an absolute byte position (-end); it can only shorten the
// file. Null when the file cannot be opened (the system's error is printed), holds no acceptable frame,
// or no frame at or after `start`.
MpegDecoder* NewMPEG(const char* path, long start, long end);
// The same on an already open stream, which the decoder then owns (closed by FreeMPEG, or at once when the
// construction fails): the prompt player's stream over the descriptor it opened, tests' in-memory streams.
MpegDecoder* NewMPEGFromStream(FILE* file, long start, long end);

// Decodes enough whole frames to give at least `bytes` bytes of PCM (one frame for the prompt player's
// 512 bytes) into a new AudioBlock owned by the caller; null at the end of the stream, for a null decoder
// or for a byte count of 0. A block holds frames of one channel layout: MPEGChannels tells it.
AudioBlock* ReadMPEG(int bytes, MpegDecoder* decoder);

// Closes the file and frees the decoder; null is ignored. Blocks already returned stay with their owners.
void FreeMPEG(MpegDecoder* decoder);

// The stream's format as given by the frame header parsed last; 0 for a null decoder.
int MPEGChannels(const MpegDecoder* decoder);    // 1 or 2
int MPEGSampleRate(const MpegDecoder* decoder);  // Hz
int MPEGBitRate(const MpegDecoder* decoder);     // kbit/s
long MPEGPosition(const MpegDecoder* decoder);   // byte where the next frame search starts
long MPEGTimeLeft(const MpegDecoder* decoder);   // milliseconds of stream left at the current bit rate
int MPEGLayer(const MpegDecoder* decoder);       // 1, 2 or 3
int MPEGVersion(const MpegDecoder* decoder);     // 1 for MPEG-1, 2 for MPEG-2 low sampling frequencies

// What the decoding so far has met that was not whole: the bytes passed over where a frame was due (up to
// the next frame found), and the bytes of a last frame that the end of the file cuts short (0: none).
long MPEGSkippedBytes(const MpegDecoder* decoder);
long MPEGCutFrameBytes(const MpegDecoder* decoder);
