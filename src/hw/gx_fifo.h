// GX FIFO as the game sees it: CP, PE and PI registers, the write-gather pipe, the command
// parser with display lists, and the PE/CP interrupts. Runs on the guest thread.
#pragma once

#include <cstdint>

#include "hw/vertex_size.h"

namespace gxfifo {

// Receives each whole GX command (opcode first, big-endian payload); bytes valid during the call.
struct Sink {
    virtual void command(const uint8_t* bytes, uint32_t length) = 0;
    virtual ~Sink() = default;
};

struct Stats {
    uint64_t commands;
    uint64_t draws;
    uint64_t bpLoads;
    uint64_t xfLoads;
    uint64_t cpLoads;
    uint64_t displayLists;
    uint64_t displayCopies;
    uint64_t bytesFed;
};

inline constexpr uint32_t kUnknownCommand = 0xFFFFFFFF;

void installMmio();

// Installs the sink (null for none); returns the previous one.
Sink* setSink(Sink* sink);
Sink* sink();

uint32_t readCp(uint16_t offset, uint32_t size);
void writeCp(uint16_t offset, uint32_t value, uint32_t size);
uint32_t readPe(uint16_t offset, uint32_t size);
void writePe(uint16_t offset, uint32_t value, uint32_t size);
uint32_t readPi(uint16_t offset, uint32_t size);
void writePi(uint16_t offset, uint32_t value, uint32_t size);

void writeGatherPipe(uint32_t value, uint32_t size);
void resetGatherPipe();

// Parser entry points (normally reached through the gather pipe); like the registers, for the
// thread holding the guest CPU only.
void feed(const uint8_t* bytes, uint32_t length);
uint32_t commandLength(const uint8_t* bytes, uint32_t available);
void loadCpReg(uint8_t reg, uint32_t value);

Stats stats();
void vertexLayout(uint32_t format, VertexLayout& out);
uint32_t vertexSize(uint32_t format);
uint32_t vatWord(uint32_t group, uint32_t format);

void raise(uint32_t interrupt);

}  // namespace gxfifo
