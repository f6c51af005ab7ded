// The one vertex-sizing rule: attribute layout of a vertex format from its VCD and VAT words.
// Dependency-free so that both the GX FIFO parser and the layer's command processor use it.
#pragma once

#include <cstdint>

namespace gxfifo {

inline constexpr uint32_t kVertexAttributes = 21;

// Attribute order: 0 position/normal matrix index, 1-8 texture matrix indices 0-7,
// 9 position, 10 normal, 11-12 colours 0-1, 13-20 texture coordinates 0-7.
struct VertexAttribute {
    uint32_t mode;        // 0 none, 1 direct, 2 8-bit index, 3 16-bit index
    uint32_t size;        // bytes of this attribute in one vertex
    uint32_t indexCount;  // 0 unless indexed; 3 for a normal/binormal/tangent with three indices
};

struct VertexLayout {
    VertexAttribute attributes[kVertexAttributes];
};

// Component size by the 3-bit format code: 0-1 one byte, 2-3 two bytes, 4-7 four bytes.
constexpr uint32_t vertexComponentSize(uint32_t format) {
    format &= 7;
    return format <= 1 ? 1 : format <= 3 ? 2 : 4;
}

// Colour size by the 3-bit format code: RGB565 2, RGB8 3, RGBX8 4, RGBA4 2, RGBA6 3, 5-7 4.
constexpr uint32_t vertexColourSize(uint32_t format) {
    constexpr uint32_t sizes[8] = {2, 3, 4, 2, 3, 4, 4, 4};
    return sizes[format & 7];
}

constexpr VertexLayout computeVertexLayout(uint32_t vcdLo, uint32_t vcdHi, uint32_t vatA, uint32_t vatB,
                                           uint32_t vatC) {
    VertexLayout layout{};
    for (uint32_t i = 0; i < 9; ++i) {
        uint32_t bit = (vcdLo >> i) & 1;
        layout.attributes[i] = {bit, bit, 0};
    }
    // Size of an attribute with the given mode, its direct size and its index count.
    auto entry = [](uint32_t mode, uint32_t direct, uint32_t indices) {
        switch (mode) {
            case 1: return VertexAttribute{1, direct, 0};
            case 2: return VertexAttribute{2, indices, indices};
            case 3: return VertexAttribute{3, 2 * indices, indices};
            default: return VertexAttribute{0, 0, 0};
        }
    };

    uint32_t posComponents = (vatA & 1) ? 3 : 2;
    layout.attributes[9] = entry((vcdLo >> 9) & 3, vertexComponentSize(vatA >> 1) * posComponents, 1);

    bool nbt = (vatA >> 9) & 1;
    uint32_t normalComponents = nbt ? 9 : 3;
    uint32_t normalIndices = (nbt && ((vatA >> 31) & 1)) ? 3 : 1;
    layout.attributes[10] =
        entry((vcdLo >> 11) & 3, vertexComponentSize(vatA >> 10) * normalComponents, normalIndices);

    layout.attributes[11] = entry((vcdLo >> 13) & 3, vertexColourSize(vatA >> 14), 1);
    layout.attributes[12] = entry((vcdLo >> 15) & 3, vertexColourSize(vatA >> 18), 1);

    struct TexField {
        uint8_t word;  // 0 VAT A, 1 VAT B, 2 VAT C
        uint8_t countBit;
    };
    constexpr TexField tex[8] = {{0, 21}, {1, 0}, {1, 9}, {1, 18}, {1, 27}, {2, 5}, {2, 14}, {2, 23}};
    const uint32_t words[3] = {vatA, vatB, vatC};
    for (uint32_t t = 0; t < 8; ++t) {
        uint32_t w = words[tex[t].word];
        uint32_t components = ((w >> tex[t].countBit) & 1) ? 2 : 1;
        uint32_t format = (w >> (tex[t].countBit + 1)) & 7;
        layout.attributes[13 + t] = entry((vcdHi >> (2 * t)) & 3, vertexComponentSize(format) * components, 1);
    }
    return layout;
}

constexpr uint32_t vertexLayoutSize(const VertexLayout& layout) {
    uint32_t size = 0;
    for (const VertexAttribute& a : layout.attributes) size += a.size;
    return size;
}

constexpr uint32_t computeVertexSize(uint32_t vcdLo, uint32_t vcdHi, uint32_t vatA, uint32_t vatB, uint32_t vatC) {
    return vertexLayoutSize(computeVertexLayout(vcdLo, vcdHi, vatA, vatB, vatC));
}

}  // namespace gxfifo
