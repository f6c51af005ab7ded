// DSP mail protocol and AX command lists.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hw/ax.h"
#include "hw/hw.h"
#include "runtime/log.h"

namespace hw {
namespace {

AxMixer mixer;

bool axMode = false;
bool listExpected = false;
uint32_t previousMail = 0;
int32_t mailLogBudget = 64;

struct CommandLog {
    uint32_t first = 0;
    uint32_t count = 0;
};

// "100,3" logs lists 100 to 102; with no comma, five lists are logged. The variable is read once,
// on the first list.
const CommandLog& commandLog() {
    static const CommandLog log = [] {
        CommandLog l;
        if (const char* v = std::getenv("GRIDFALL_AX_LOGCMDS")) {
            char* end = nullptr;
            l.first = uint32_t(std::strtoul(v, &end, 10));
            l.count = (end != nullptr && *end == ',') ? uint32_t(std::strtoul(end + 1, nullptr, 10)) : 5;
        }
        return l;
    }();
    return log;
}

FILE* dspWav() {
    static FILE* file = [] {
        const char* path = std::getenv("GRIDFALL_WAV_DSP");
        return path != nullptr ? std::fopen(path, "wb") : nullptr;
    }();
    return file;
}

inline int16_t saturate16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }

void readBlocks(uint32_t address, int32_t out[3][kAxSamples]) {
    for (uint32_t b = 0; b < 3; ++b) {
        for (uint32_t k = 0; k < kAxSamples; ++k) {
            // The three blocks lie back to back, 640 bytes each, so block 2 starts at byte 1280.
            out[b][k] = int32_t(axRead32(axOffset(address, (b * kAxSamples + k) * 4)));
        }
    }
}

void writeBuses(uint32_t address, uint32_t firstBus) {
    for (uint32_t b = 0; b < 3; ++b) {
        for (uint32_t k = 0; k < kAxSamples; ++k) {
            axWrite32(axOffset(address, (b * kAxSamples + k) * 4), uint32_t(mixer.buses[firstBus + b][k]));
        }
    }
}

// Adds as unsigned so that an overflow wraps, where signed overflow would be undefined.
inline void addTo(int32_t& target, int32_t value) { target = int32_t(uint32_t(target) + uint32_t(value)); }

void tapOutput(uint32_t address) {
    FILE* file = dspWav();
    if (file == nullptr) return;
    uint8_t bytes[kAxSamples * 4];
    for (uint32_t k = 0; k < kAxSamples; ++k) {
        // Guest memory holds the right sample first and big-endian; the file gets left first and
        // little-endian.
        uint16_t right = axRead16(axOffset(address, 4 * k));
        uint16_t left = axRead16(axOffset(address, 4 * k + 2));
        bytes[4 * k] = uint8_t(left);
        bytes[4 * k + 1] = uint8_t(left >> 8);
        bytes[4 * k + 2] = uint8_t(right);
        bytes[4 * k + 3] = uint8_t(right >> 8);
    }
    std::fwrite(bytes, 1, sizeof(bytes), file);
    std::fflush(file);
}

}  // namespace

AxMixer& axMixer() { return mixer; }

void mailToDsp(uint32_t mail) {
    // A list takes two mails: one with 0xBABE in its upper half, then the list's address. Testing
    // for the announcement first means a repeated one arms again and is not taken for an address.
    if (axMode && (mail >> 16) == 0xBABE) {
        listExpected = true;
        return;
    }
    if (axMode && listExpected) {
        listExpected = false;
        runAxList(mail);
        // Sent only after the whole list has run, so the results are in guest memory before the
        // game sees the reply.
        pushDspMail(0xDCD10001);
        return;
    }
    if (mailLogBudget > 0) {
        --mailLogBudget;
        diag::log(diag::kInfo, "mail to DSP %08X", mail);
    }
    // It is the mail after 0x80F3D001 that switches list handling on, whatever its value. Until
    // then a 0xBABE mail is merely logged and remembered.
    if (previousMail == 0x80F3D001) {
        pushDspMail(0xDCD10000);
        axMode = true;
    }
    previousMail = mail;
}

void axSetupBuses(uint32_t address) {
    for (uint32_t b = 0; b < kAxBuses; ++b) {
        // Each bus has a 6-byte entry, a 32-bit start value and a signed 16-bit step per sample. A
        // start of 1000 with a step of -2 ends at 682 in sample 159. Every sample is overwritten,
        // so nothing of the previous mix remains in the buses.
        uint32_t start = axRead32(axOffset(address, 6 * b));
        int16_t delta = int16_t(axRead16(axOffset(address, 6 * b + 4)));
        for (uint32_t k = 0; k < kAxSamples; ++k) mixer.buses[b][k] = int32_t(start + k * uint32_t(int32_t(delta)));
    }
}

void axReadBuses(uint32_t address, int32_t out[3][kAxSamples]) { readBlocks(address, out); }

void axProcessList() {
    uint32_t a = mixer.pbList;
    // Walks a linked list whose link is the first word of each block, with 0 as the end. The voice
    // cap stops a list that links back to itself.
    for (uint32_t n = 0; a != 0 && n < kAxMaxVoices; ++n) {
        uint32_t block = axAddress(a);
        axProcessVoice(block);
        // The link is read after the voice is processed, so it is taken as memory stands then.
        a = axRead32(block);
    }
}

void axMixAux(uint32_t firstBus, uint32_t upload, uint32_t download) {
    // The upload comes first and sends the chosen aux buses out; the download is then added to the
    // main buses 0 to 2, not back to the aux ones. A zero address skips its half.
    if (upload != 0) writeBuses(axAddress(upload), firstBus);
    if (download != 0) {
        int32_t in[3][kAxSamples];
        readBlocks(axAddress(download), in);
        for (uint32_t b = 0; b < 3; ++b) {
            for (uint32_t k = 0; k < kAxSamples; ++k) addTo(mixer.buses[b][k], in[b][k]);
        }
    }
}

void axUploadMain(uint32_t address) { writeBuses(address, 0); }

void axOutput(uint32_t address) {
    for (uint32_t k = 0; k < kAxSamples; ++k) {
        // 181/256 is about 0.707. Surround is added on the right and subtracted on the left: with
        // both sides at 1000 and surround at 256, right is 1181 and left 819. The 64-bit sums
        // reach the clamp without overflowing.
        int64_t s = int64_t(mixer.output[2][k]) * 181 / 256;
        int16_t right = saturate16(int64_t(mixer.output[1][k]) + s);
        int16_t left = saturate16(int64_t(mixer.output[0][k]) - s);
        axWrite16(axOffset(address, 4 * k), uint16_t(right));
        axWrite16(axOffset(address, 4 * k + 2), uint16_t(left));
    }
}

void runAxList(uint32_t listAddress) {
    axBuildResampleTable();
    ++mixer.listCount;
    if (mixer.listCount % 400 == 0) {
        diag::log(diag::kDebug, "AX: %u lists, %.1f voices per list", mixer.listCount, mixer.voiceSum / 400.0);
        mixer.voiceSum = 0;
    }
    const CommandLog& logRange = commandLog();
    // The upper bound is computed in 64 bits so that a large first list number cannot wrap it.
    bool logCommands = logRange.count > 0 && mixer.listCount >= logRange.first &&
                       uint64_t(mixer.listCount) < uint64_t(logRange.first) + logRange.count;

    uint32_t p = axAddress(listAddress);
    uint32_t counted = 0;
    for (;;) {
        // A command is a 16-bit id followed by its arguments. Both argument words are read before
        // the id is known, so for short commands they may hold bytes of the next one; each case
        // uses only what belongs to it and sets next by its own length.
        uint16_t id = axRead16(p);
        uint32_t arg0 = axRead32(axOffset(p, 2));
        uint32_t arg1 = axRead32(axOffset(p, 6));
        if (logCommands) {
            diag::log(diag::kInfo, "AX list %u cmd %u args %08X %08X %04X", mixer.listCount, id, arg0, arg1,
                      axRead16(axOffset(p, 10)));
        }
        uint32_t next;
        switch (id) {
            case 0:
                axSetupBuses(axAddress(arg0));
                next = axOffset(p, 6);
                break;
            case 1: {
                // One volume each for the main, aux A and aux B groups.
                uint16_t volumes[3] = {uint16_t(arg1 >> 16), uint16_t(arg1), axRead16(axOffset(p, 10))};
                int32_t in[3][kAxSamples];
                axReadBuses(axAddress(arg0), in);
                for (uint32_t b = 0; b < 3; ++b) {
                    for (uint32_t k = 0; k < kAxSamples; ++k) {
                        for (uint32_t g = 0; g < 3; ++g) {
                            int32_t product = int32_t(uint32_t(in[b][k]) * volumes[g]);
                            // Volumes have 15 fraction bits, so 0x8000 leaves a sample unchanged.
                            // The index picks the bus: group 1 with block 2 is bus 5.
                            addTo(mixer.buses[3 * g + b][k], product >> 15);
                        }
                    }
                }
                next = axOffset(p, 12);
                break;
            }
            case 2:
                // Stored as it came, because axProcessList tests for 0 and a converted null would
                // be 0x80000000.
                mixer.pbList = arg0;
                next = axOffset(p, 6);
                break;
            case 3:
                axProcessList();
                next = axOffset(p, 2);
                break;
            case 4:
                axMixAux(3, arg0, arg1);
                next = axOffset(p, 10);
                break;
            case 5:
            case 16:
                axMixAux(6, arg0, arg1);
                next = axOffset(p, 10);
                break;
            case 6:
                axUploadMain(axAddress(arg0));
                next = axOffset(p, 6);
                break;
            case 9: {
                int32_t in[3][kAxSamples];
                readBlocks(axAddress(arg0), in);
                for (uint32_t b = 0; b < 3; ++b) {
                    // Goes into the output accumulator, not the buses. Command 14 does not clear
                    // it, so contributions add up until command 17 does.
                    for (uint32_t k = 0; k < kAxSamples; ++k) addTo(mixer.output[b][k], in[b][k]);
                }
                next = axOffset(p, 6);
                break;
            }
            case 13:
                // Continues the list at another address. A jump can lead backwards, which is why
                // commands are counted.
                next = axAddress(arg0);
                break;
            case 14:
                axOutput(axAddress(arg1));
                // Must follow axOutput, since it reads the finished samples back from guest
                // memory.
                tapOutput(axAddress(arg1));
                next = axOffset(p, 10);
                break;
            case 15:
                next = 0;
                break;
            case 17:
                std::memset(mixer.output, 0, sizeof(mixer.output));
                next = axOffset(p, 6);
                break;
            case 18:
                // Has no effect here, but its 8 argument bytes must be stepped over to reach the
                // next command.
                next = axOffset(p, 10);
                break;
            default:
                diag::log(diag::kError, "AX: unknown command %u in list %08X", id, listAddress);
                // The length of an unknown command is not known, so the next one cannot be found
                // and the list ends here. The caller still sends its reply.
                next = 0;
                break;
        }
        // Zero is free to mean the end, since axAddress and axOffset always set the top bit.
        if (next == 0) break;
        if (++counted == kAxMaxCommands) {
            diag::log(diag::kError, "AX: command list %08X did not end", listAddress);
            break;
        }
        p = next;
    }
    // Reached however the list ended, so the next list starts its voice count from zero.
    mixer.voiceSum += mixer.listVoices;
    mixer.listVoices = 0;
}

}  // namespace hw
