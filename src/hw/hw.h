// Console hardware registers (VI, AI, EXI, DSP interface), ARAM, the DSP mail queue, and the
// VI retrace and AI DMA threads.
#pragma once

#include <atomic>
#include <cstdint>

namespace hw {

inline constexpr uint32_t kAramSize = 0x01000000;
inline constexpr int64_t kRetracePeriodNs = 16683333;

// Maps the AI, EXI, VI and DSP interface pages, allocates ARAM and primes the mail queue.
void init();

uint32_t readVi(uint16_t offset, uint32_t size);
void writeVi(uint16_t offset, uint32_t value, uint32_t size);
uint32_t readAi(uint16_t offset, uint32_t size);
void writeAi(uint16_t offset, uint32_t value, uint32_t size);
uint32_t readExi(uint16_t offset, uint32_t size);
void writeExi(uint16_t offset, uint32_t value, uint32_t size);
uint32_t readDsp(uint16_t offset, uint32_t size);
void writeDsp(uint16_t offset, uint32_t value, uint32_t size);

uint32_t aiSampleCounter();
uint32_t xfbAddress();

// The 16 MiB of ARAM (null before init).
uint8_t* aram();

// DSP interface register i (offset / 2); safe to read from any thread.
uint16_t dspRegister(uint32_t index);
void setDspCsrBits(uint16_t bits);

void pushDspMail(uint32_t mail);
void raiseDspInterrupt();
void aramDma();

// Mails from the game to the DSP (the AX microcode stand-in).
void mailToDsp(uint32_t mail);

// Set while the application's menu holds the game: no retraces, no audio blocks.
extern std::atomic<bool> paused;
void setPaused(bool value);

void startViRetrace();
int64_t nextRetraceTime();
// When the AI DMA thread, paced without a sink, sends its next block (steady-clock ns).
int64_t nextAiBlockTime();
void startFastBoot(uint32_t frames, uint32_t speed);
void startAiDma();
void dumpXfb(uint32_t retrace);

// The retrace count (retrace callbacks run so far) and AI blocks whose interrupt has run.
uint32_t retraceCount();
uint64_t deliveredAiBlocks();

}  // namespace hw
