// Layer III side information and scale factors (ISO/IEC 11172-3 2.4.1.7 and 2.4.2.7; ISO/IEC 13818-3
// 2.4.1.7 and 2.4.3.2 for the low sampling frequencies), and the standard's tables that go with them.
#include "mpeg/bit_reader.h"
#include "mpeg/layer3.h"

// clang-format off

// Scale-factor band boundaries (ISO/IEC 11172-3 Table 3-B.8, ISO/IEC 13818-3 Table B.2). The 24 kHz
// long-block band 18 starts at line 332, as ISO/IEC 13818-3 has it and as the compliance stream
// M2L3_compl24 needs.
const BandBoundaries bandBoundaries[2][3] = {
    {
        {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 52, 62, 74, 90, 110, 134, 162, 196, 238, 288, 342, 418, 576},
         {0, 4, 8, 12, 16, 22, 30, 40, 52, 66, 84, 106, 136, 192}},
        {{0, 4, 8, 12, 16, 20, 24, 30, 36, 42, 50, 60, 72, 88, 106, 128, 156, 190, 230, 276, 330, 384, 576},
         {0, 4, 8, 12, 16, 22, 28, 38, 50, 64, 80, 100, 126, 192}},
        {{0, 4, 8, 12, 16, 20, 24, 30, 36, 44, 54, 66, 82, 102, 126, 156, 194, 240, 296, 364, 448, 550, 576},
         {0, 4, 8, 12, 16, 22, 30, 42, 58, 78, 104, 138, 180, 192}},
    },
    {
        {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
         {0, 4, 8, 12, 18, 24, 32, 42, 56, 74, 100, 132, 174, 192}},
        {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 114, 136, 162, 194, 232, 278, 332, 394, 464, 540, 576},
         {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 136, 180, 192}},
        {{0, 6, 12, 18, 24, 30, 36, 44, 54, 66, 80, 96, 116, 140, 168, 200, 238, 284, 336, 396, 464, 522, 576},
         {0, 4, 8, 12, 18, 26, 36, 48, 62, 80, 104, 134, 174, 192}},
    },
};

const uint8_t slenTable[2][16] = {
    {0, 0, 0, 0, 3, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4},
    {0, 1, 2, 3, 0, 1, 2, 3, 1, 2, 3, 1, 2, 3, 2, 3},
};

// [table number][long, short, mixed][length group]
const uint8_t sfbCountTable[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},
    {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}},
    {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},
    {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

const int32_t pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};

// clang-format on

namespace {

// One channel's granule parameters; the LSF form has a 9-bit scalefac_compress and no preflag bit.
// Stops at window switching with block type 0, which the standard forbids, leaving the fields not yet
// read as they were.
int ReadGranuleInfo(MpegDecoder* d, GranuleInfo* gi, bool lsf) {
    gi->part23Length = static_cast<int32_t>(ReadBits(d, 12));
    gi->bigValues = static_cast<int32_t>(ReadBits(d, 9));
    gi->globalGain = static_cast<int32_t>(ReadBits(d, 8));
    gi->scalefacCompress = static_cast<int32_t>(ReadBits(d, lsf ? 9 : 4));
    gi->windowSwitching = static_cast<int32_t>(ReadBits(d, 1));
    if (gi->windowSwitching) {
        gi->blockType = static_cast<int32_t>(ReadBits(d, 2));
        gi->mixedBlock = static_cast<int32_t>(ReadBits(d, 1));
        gi->tableSelect[0] = static_cast<int32_t>(ReadBits(d, 5));
        gi->tableSelect[1] = static_cast<int32_t>(ReadBits(d, 5));
        for (int w = 0; w < 3; w++) gi->subblockGain[w] = static_cast<int32_t>(ReadBits(d, 3));
        if (gi->blockType == 0) return kSideInfoInvalidBlockType;
        // Region 2 is empty with window switching (it starts at line 576).
        gi->tableSelect[2] = 0;
        gi->region0Count = (gi->blockType == 2 && gi->mixedBlock == 0) ? 8 : 7;
        gi->region1Count = 20 - gi->region0Count;
    } else {
        for (int r = 0; r < 3; r++) gi->tableSelect[r] = static_cast<int32_t>(ReadBits(d, 5));
        gi->region0Count = static_cast<int32_t>(ReadBits(d, 4));
        gi->region1Count = static_cast<int32_t>(ReadBits(d, 3));
        gi->blockType = 0;
        gi->mixedBlock = 0;
    }
    if (!lsf) gi->preflag = static_cast<int32_t>(ReadBits(d, 1));
    gi->scalefacScale = static_cast<int32_t>(ReadBits(d, 1));
    gi->count1TableSelect = static_cast<int32_t>(ReadBits(d, 1));
    gi->shortBlocks = (gi->windowSwitching == 1 && gi->blockType == 2) ? 1 : 0;
    return kSideInfoRead;
}

// Places the LSF scale factors read, in order, into the layout of the MPEG-1 ones. A mixed block takes
// long bands 0 to 5 (lines 0 to 35) and short bands 3 to 11, as ISO/IEC 13818-3 counts them.
void PlaceLsfValues(const GranuleInfo& gi, const int32_t* values, ScaleFactors* sf) {
    int next = 0;
    if (gi.windowSwitching == 1 && gi.blockType == 2) {
        int firstShort = 0;
        if (gi.mixedBlock == 1) {
            for (int band = 0; band < 6; band++) sf->longSf[band] = values[next++];
            firstShort = 3;
        }
        for (int band = firstShort; band < 12; band++) {
            for (int w = 0; w < 3; w++) sf->shortSf[w][band] = values[next++];
        }
        for (int w = 0; w < 3; w++) sf->shortSf[w][12] = 0;
    } else {
        for (int band = 0; band < 21; band++) sf->longSf[band] = values[next++];
        sf->longSf[21] = 0;
        sf->longSf[22] = 0;
    }
}

int Channels(const MpegDecoder* d) {
    return d->stereo ? 2 : 1;
}

}  // namespace

// MPEG-1 side information: main_data_begin, private bits, scfsi, then granule 0 and 1 of each channel.
int ReadSideInfo(MpegDecoder* d) {
    Layer3State& l3 = d->l3;
    l3.mainDataBegin = static_cast<int32_t>(ReadBits(d, 9));
    l3.privateBits = ReadBits(d, d->stereo ? 3 : 5);
    for (int ch = 0; ch < Channels(d); ch++) {
        for (int group = 0; group < 4; group++)
            l3.sideInfo[ch].scfsi[group] = static_cast<int32_t>(ReadBits(d, 1));
    }
    for (int gr = 0; gr < 2; gr++) {
        for (int ch = 0; ch < Channels(d); ch++) {
            if (ReadGranuleInfo(d, &l3.sideInfo[ch].gr[gr], false) != kSideInfoRead)
                return kSideInfoInvalidBlockType;
        }
    }
    return kSideInfoRead;
}

// LSF side information: one granule, no scfsi.
int ReadSideInfoLsf(MpegDecoder* d) {
    Layer3State& l3 = d->l3;
    l3.mainDataBegin = static_cast<int32_t>(ReadBits(d, 8));
    l3.privateBits = ReadBits(d, d->stereo ? 2 : 1);
    for (int ch = 0; ch < Channels(d); ch++) {
        if (ReadGranuleInfo(d, &l3.sideInfo[ch].gr[0], true) != kSideInfoRead)
            return kSideInfoInvalidBlockType;
    }
    return kSideInfoRead;
}

// MPEG-1 scale factors of channel ch in granule gr (ISO/IEC 11172-3 2.4.1.7): widths slen1 for the low
// bands and slen2 for the high ones; granule 1 of a long-block channel reuses the groups its scfsi flags.
void ReadScaleFactors(MpegDecoder* d, int ch, int gr) {
    const GranuleInfo& gi = d->l3.sideInfo[ch].gr[gr];
    ScaleFactors& sf = d->l3.scaleFactors[ch];
    int slen1 = slenTable[0][gi.scalefacCompress];
    int slen2 = slenTable[1][gi.scalefacCompress];
    auto readShortBands = [&](int first, int last, int width) {
        for (int band = first; band <= last; band++) {
            for (int w = 0; w < 3; w++) sf.shortSf[w][band] = static_cast<int32_t>(ReadResvBits(d, width));
        }
    };
    if (gi.shortBlocks) {
        if (gi.mixedBlock) {
            for (int band = 0; band < 8; band++)
                sf.longSf[band] = static_cast<int32_t>(ReadResvBits(d, slen1));
            readShortBands(3, 5, slen1);
        } else {
            readShortBands(0, 5, slen1);
        }
        readShortBands(6, 11, slen2);
        for (int w = 0; w < 3; w++) sf.shortSf[w][12] = 0;
        return;
    }
    // Long blocks: scfsi groups of bands 0-5, 6-10, 11-15 and 16-20.
    static constexpr int kGroupStart[5] = {0, 6, 11, 16, 21};
    for (int group = 0; group < 4; group++) {
        if (gr == 1 && d->l3.sideInfo[ch].scfsi[group]) continue;
        int width = group < 2 ? slen1 : slen2;
        for (int band = kGroupStart[group]; band < kGroupStart[group + 1]; band++) {
            sf.longSf[band] = static_cast<int32_t>(ReadResvBits(d, width));
        }
    }
    sf.longSf[21] = 0;
    sf.longSf[22] = 0;
}

// LSF scale factors of channel ch (ISO/IEC 13818-3 2.4.3.2): scalefac_compress selects four widths, a
// table of band counts and preflag; the right channel of an intensity-stereo frame uses the intensity
// variant. The values read are placed in the MPEG-1 layout (a mixed block: 8 long bands, then short
// bands 3 to 11).
void ReadScaleFactorsLsf(MpegDecoder* d, int ch) {
    GranuleInfo& gi = d->l3.sideInfo[ch].gr[0];
    ScaleFactors& sf = d->l3.scaleFactors[ch];
    int kind = gi.blockType != 2 ? 0 : (gi.mixedBlock == 0 ? 1 : 2);
    int f = gi.scalefacCompress;
    int slen[4];
    int table;
    if (d->mode == 1 && (d->modeExtension & 1) != 0 && ch == 1) {
        int i = f / 2;
        gi.preflag = 0;
        if (i < 180) {
            slen[0] = i / 36;
            slen[1] = (i % 36) / 6;
            slen[2] = (i % 36) % 6;
            slen[3] = 0;
            table = 3;
        } else if (i < 244) {
            int j = i - 180;
            slen[0] = (j % 64) / 16;
            slen[1] = (j % 16) / 4;
            slen[2] = j % 4;
            slen[3] = 0;
            table = 4;
        } else {
            int j = i - 244;
            slen[0] = j / 3;
            slen[1] = j % 3;
            slen[2] = 0;
            slen[3] = 0;
            table = 5;
        }
    } else if (f < 400) {
        slen[0] = (f / 16) / 5;
        slen[1] = (f / 16) % 5;
        slen[2] = (f % 16) / 4;
        slen[3] = f % 4;
        table = 0;
        gi.preflag = 0;
    } else if (f < 500) {
        int j = f - 400;
        slen[0] = (j / 4) / 5;
        slen[1] = (j / 4) % 5;
        slen[2] = j % 4;
        slen[3] = 0;
        table = 1;
        gi.preflag = 0;
    } else {
        int j = f - 500;
        slen[0] = j / 3;
        slen[1] = j % 3;
        slen[2] = 0;
        slen[3] = 0;
        table = 2;
        gi.preflag = 1;
    }

    int32_t values[45] = {};
    int32_t limits[45] = {};
    int count = 0;
    for (int group = 0; group < 4; group++) {
        for (int k = 0; k < sfbCountTable[table][kind][group]; k++) {
            limits[count] = (1 << slen[group]) - 1;
            values[count++] = static_cast<int32_t>(ReadResvBits(d, slen[group]));
        }
    }
    PlaceLsfValues(gi, values, &sf);
    if (ch == 1) PlaceLsfValues(gi, limits, &d->l3.lsfIsLimits);
}
