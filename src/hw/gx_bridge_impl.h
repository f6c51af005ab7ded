// The GX bridge object. The process has one (gx_bridge_core.cpp), installed as the GX FIFO's
// sink; this header exists so that tests and benchmarks can drive a bridge of their own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "corvane/gx/stream.h"
#include "hw/gx_fifo.h"

namespace gxbridge::detail {

inline constexpr uint32_t kRamSize = 0x1800000;  // the console's 24 MiB of main memory

// Host copies of guest data that one frame's stream points at; rewound at every frame end.
struct FrameArena {
    struct Release {
        void operator()(uint8_t* p) const;
    };
    struct Block {
        std::unique_ptr<uint8_t[], Release> data;
        uint64_t size;
    };
    std::vector<Block> blocks;
    uint64_t current = 0;
    uint64_t used = 0;

    FrameArena() = default;
    FrameArena(const FrameArena&) = delete;
    FrameArena& operator=(const FrameArena&) = delete;
    ~FrameArena();  // its blocks stop being readable ranges of the layer
    // Copies `length` bytes (taking the next multiple of 32 bytes) and returns the copy.
    uint8_t* copy(const uint8_t* source, uint64_t length);
    void rewind() {
        current = 0;
        used = 0;
    }
};

struct VertexArrayState {
    uint32_t base;        // guest address, 26 bits
    uint32_t stride;      // 8 bits
    uint32_t lastBase;    // base at the last upload
    uint32_t lastLength;  // bytes of the last upload; 0 after a frame end
    const uint8_t* hostCopy;
};

struct TexMapRegs {
    uint32_t mode0, mode1, image0, image3, tlut;  // whole BP words
    bool dirty;
};

struct TlutLoad {
    uint32_t address;
    uint32_t entries;
    std::vector<uint8_t> bytes;
    uint32_t hash;  // never 0
};

struct TlutSlot {
    const uint8_t* hostCopy;
    uint32_t tmemOffset;
    uint32_t hash;
};

struct CopyRecord {
    uint32_t size;
    uint64_t hash;
};

// What the unchanged test of an array upload compares: for a draw, the elements its indices
// pick; for an indexed XF load, the byte span [from, to) of the array.
struct UsedRange {
    uint32_t from;
    uint32_t to;
    const uint8_t* vertices;  // null: compare the span only
    uint32_t count;
    uint32_t vertexSize;
    uint32_t offset;      // of the attribute inside a vertex
    uint32_t mode;        // 2 8-bit, 3 16-bit indices
    uint32_t indexCount;  // indices per vertex
};

// What a draw needs of its vertex format, kept per format until a CP load changes the
// vertex descriptor or attribute formats.
struct FormatInfo {
    struct Indexed {
        uint32_t array;       // 0-11
        uint32_t offset;      // of the attribute inside a vertex
        uint32_t mode;        // 2 8-bit, 3 16-bit indices
        uint32_t indexCount;  // indices per vertex
    };
    bool valid;
    gxfifo::VertexLayout layout;
    uint32_t vertexSize;
    uint32_t indexedCount;
    Indexed indexed[12];
    // Which index lanes the vector scan keeps: bit 0 bytes, bit 1 16-bit lanes at even
    // offsets, bit 2 at odd offsets.
    uint32_t indexLanes;
};

// The debugging switches (GRIDFALL_GX_* and GRIDFALL_BLEND_LOG), read once from the
// environment. A switch is set when its variable exists.
struct DebugSwitches {
    struct XfAnd {
        uint32_t address, mask;
    };
    struct BpReplace {
        uint32_t reg, from, to;
    };
    struct BpPair {
        uint32_t reg, value;
    };
    bool drop = false;
    std::string dropText;
    std::vector<XfAnd> xfAnd;
    std::vector<BpReplace> bpReplace;
    bool logBp = false;
    std::string logBpText;
    bool copyLog = false;
    bool dropLog = false;
    bool skipBlend = false;
    uint32_t skipBlendValue = 0;
    bool skipFormat = false;
    std::string skipFormatText;  // "," + value + ","
    bool blendLog = false;
    bool normalStats = false;
    bool hazard = false;
    uint32_t posLog = 0;
    uint32_t posLogCount = 0;
    bool forceDirty = false;
    bool drawStack = false;
    std::string drawStackText;  // "," + value + ","
    bool paint = false;
    std::string paintText;  // "," + value + ","
    bool drawBp = false;
    bool drawBpByStages = false;
    uint32_t drawBpAt = 0;
    std::vector<BpPair> drawBpPairs;
    bool fsDebug = false;
    bool dump = false;
    uint32_t dumpFirst = 0, dumpCount = 1, dumpStep = 1;
    uint32_t ring = 0;
    // Any switch that acts in Bridge::draw.
    bool anyDraw = false;
};

// Parses the switches from `env` (a getenv).
DebugSwitches readDebugSwitches(const char* (*env)(const char*));
// The process's switches, read on first use.
const DebugSwitches& debugSwitches();

inline constexpr uint32_t kHazardKinds = 18;

// What the switches keep between commands and frames.
struct DebugState {
    struct HazardEntry {
        uint64_t hash;
        uint32_t kind;
    };
    struct RingFrame {
        uint32_t frame;
        std::vector<uint8_t> stream;
    };
    std::vector<uint8_t> xfCopy;
    std::unordered_map<uint64_t, HazardEntry> hazards;
    uint32_t hazardsBetween[kHazardKinds] = {};
    uint32_t hazardsAfter[kHazardKinds] = {};
    std::map<uint64_t, uint32_t> blendLog;
    std::string arraysText;
    std::deque<RingFrame> ring;
    bool dumpTextures = false;
    uint32_t logBpLines = 0, copyLogLines = 0, dropLogLines = 0, normalLines = 0, posLines = 0,
             stackLines = 0, fsLines = 0;
};

// A short piece of the stream built on the stack and appended in one go (big-endian).
struct StreamPiece {
    uint8_t bytes[64];
    uint32_t size = 0;
    void u8(uint8_t v) { bytes[size++] = v; }
    void u16(uint16_t v) {
        u8(uint8_t(v >> 8));
        u8(uint8_t(v));
    }
    void u32(uint32_t v) {
        v = __builtin_bswap32(v);
        __builtin_memcpy(bytes + size, &v, 4);
        size += 4;
    }
    void u64(uint64_t v) {
        u32(uint32_t(v >> 32));
        u32(uint32_t(v));
    }
    void subcommand(uint16_t sub) {
        u8(corvane::gx::GX_CORVANE_EXT);
        u16(sub);
    }
};

struct Bridge final : gxfifo::Sink {
    Bridge();
    ~Bridge() override = default;

    void command(const uint8_t* bytes, uint32_t length) override;
    bool isDropped(const uint8_t* bytes, uint32_t length) const;

    // Render side of the handoff.
    bool waitFrame(std::vector<uint8_t>& frame, int milliseconds);
    void releaseFrame();
    void stop();

    // Emitters (big-endian).
    void emitSubcommand(uint16_t sub);
    void emitU8(uint8_t v) { output.push_back(v); }
    void emitU32(uint32_t v);
    void emitU64(uint64_t v);
    void emitBytes(const uint8_t* bytes, uint32_t length);
    void emit(const StreamPiece& piece) { output.insert(output.end(), piece.bytes, piece.bytes + piece.size); }
    void emitHostAddress(uint32_t guestAddress);

    // Register loads and EFB copies.
    void loadCp(uint8_t reg, uint32_t value, const uint8_t* command);
    void loadXf(const uint8_t* command, uint32_t length);
    void loadIndexedXf(const uint8_t* command);
    void writeBp(uint32_t word, const uint8_t* command);
    void efbCopy(uint32_t value);
    void frameEnd();

    // Draws and arrays. uploadArray returns the bytes of the array that the layer's copy
    // holds from the base on (at least the bytes needed unless clamped at the end of RAM).
    void draw(const uint8_t* command, uint32_t length);
    const FormatInfo& formatInfo(uint32_t format);
    uint32_t uploadArray(uint32_t k, uint32_t bytesNeeded, const UsedRange* used);
    bool isFullWidth2D(const uint8_t* command, uint32_t count, const gxfifo::VertexLayout& layout,
                       uint32_t format);
    void emitProjection(float factor);

    // Textures and palettes.
    void recordTexture(uint32_t reg, uint32_t word);
    void loadTlut(uint32_t value);
    uint32_t tlutSlot(uint32_t tmemOffset);
    void bindTexture();
    uint32_t textureHash(uint32_t address, uint32_t size);

    // Debugging switches.
    void noteHazard(uint32_t kind, uint32_t address, uint32_t size);
    const uint8_t* applyXfAnd(const uint8_t* command, uint32_t length);
    bool replaceBp(uint32_t word);
    void logBpWrite(uint32_t reg, uint32_t value);
    bool skipDraw();
    void logNormals(uint32_t count, uint32_t largestIndex);
    void logPositions(const uint8_t* command, uint32_t count, const FormatInfo& info);
    void drawSwitchesBeforeIndex(uint32_t count);
    bool emitDebugDraw(const uint8_t* command, uint32_t bytes, uint32_t count);
    void debugFrameEnd(uint32_t frame);
    void dumpTexture(uint32_t address, uint32_t w, uint32_t h, uint32_t format, uint32_t size);
    void dumpPalette(uint32_t address, uint32_t entries, uint32_t format, const std::vector<uint8_t>& bytes);
    uint32_t stageCount() const { return ((genMode >> 10) & 15) + 1; }

    const DebugSwitches* debug = &debugSwitches();
    DebugState debugState;
    bool replacingBp = false;

    // Handoff (guarded by handoffMutex).
    std::mutex handoffMutex;
    std::condition_variable handoffCondition;
    std::vector<uint8_t> handoffStream;
    bool ready = false;
    bool consumed = true;
    bool stopped = false;

    std::vector<uint8_t> output;  // the frame under construction

    uint32_t projectionType = 0;
    uint32_t xfMemory[256] = {};
    uint32_t projection[7] = {};
    uint32_t matrixIndexA = 0;
    bool frameHas3D = false;
    bool stretch2D = false;
    VertexArrayState arrays[16] = {};
    FrameArena arena;
    FormatInfo formats[8] = {};
    TexMapRegs texMaps[8] = {};
    uint32_t tlutSource = 0;
    std::unordered_map<uint32_t, TlutLoad> tlutLoads;
    uint32_t tlutKeys[20] = {};
    TlutSlot tlutSlots[20] = {};
    uint32_t nextTlutSlot = 0;
    uint32_t efbSourceCorner = 0;
    uint32_t efbSourceSize = 0;
    uint32_t copyDestination = 0;
    std::unordered_map<uint32_t, CopyRecord> efbCopies;
    uint64_t bytesUploaded = 0;
    uint64_t uploads = 0;
    uint64_t cacheInvalidations = 0;
    uint64_t bytesToReupload = 0;
    uint32_t tevColour0 = 0;
    uint32_t tevAlpha0 = 0;
    uint32_t bpRegs[256] = {};
    uint32_t drawIndex = 0;
    uint32_t genMode = 0, zMode = 0, blendMode = 0, alphaCompare = 0, constantAlpha = 0, peControl = 0;
    std::unordered_map<uint64_t, uint32_t> textureHashMemo;

    // Frame timing (guest thread only).
    uint32_t frameNumber = 0;
    double guestMs = 0;
    double handoffWaitMs = 0;
    int64_t lastHandoffEndNs = -1;
};

// Host address of guest address a (main memory block + (a & 0x1FFFFFF)).
uint64_t hostAddress(uint32_t guestAddress);

}  // namespace gxbridge::detail
