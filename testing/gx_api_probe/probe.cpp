/*
 * Replays a text script of GX and VI calls against the graphics library and reports, for each
 * call, the bytes it added to the captured FIFO. runScript starts the capture, initialises the
 * library, then takes the script line by line: splitLine cuts a line into a name and words,
 * calls() maps the name to a small adapter, and the adapter pulls typed values from an Args cursor
 * before making the real call. Adapters capture nothing; what must survive from one script line to
 * the next, such as texture or light objects, lives in the single Objects instance passed to each
 * of them. Argument errors do not throw: they clear a flag in Args that runScript checks once the
 * adapter has returned.
 */
#include "testing/gx_api_probe/probe.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <istream>
#include <ostream>
#include <sstream>
#include <string_view>
#include <unordered_map>

#include "corvane/gx/api.h"
#include "corvane/gx/efb.h"
#include "testing/gx_api_probe/fifo_capture.h"

namespace gxprobe {

using namespace corvane::gx;

namespace {

// Arguments of one call, read in order; a bad or missing one clears `ok`.
struct Args {
    // Held by reference, so an Args must not outlive its Line; runScript creates both inside the
    // same loop pass.
    const Line& line;
    // Index of the first word not yet read. runScript compares it with args.size() after the call
    // to detect surplus words, so an adapter that takes its input some other way has to advance it
    // itself.
    size_t next = 0;
    // Sticky: readers and adapters only ever clear it, so one check after the call covers each
    // argument read on the way.
    bool ok = true;

    // Every typed reader goes through here. When the words run out it returns null without moving
    // next, and the callers turn that null into a zero, false, null pointer or empty list. The
    // returned pointer refers into line.args and is good only while the Line exists.
    const std::string* word() {
        if (next >= line.args.size()) {
            ok = false;
            return nullptr;
        }
        return &line.args[next++];
    }
    // Parses a whole word as decimal or 0x-prefixed hexadecimal with an optional leading minus.
    // "-0x10" loses its sign, then its prefix, parses "10" in base 16 and comes back as -16. Any
    // bad form clears ok, but a number is still returned so that the caller can go on.
    int64_t integer(const std::string& s) {
        std::string_view v = s;
        const bool negative = !v.empty() && v[0] == '-';
        if (negative) v.remove_prefix(1);
        // The base is passed explicitly instead of letting strtoull detect it, so a leading zero
        // does not mean octal: "010" is ten.
        int base = 10;
        // The size test leaves a bare "0x" in decimal, where strtoull stops at the 'x' and the
        // word is rejected for its trailing text.
        if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
            base = 16;
            v.remove_prefix(2);
        }
        // A string_view is not guaranteed to end in a null character, which strtoull needs, hence
        // the copy.
        const std::string digits(v);
        char* end = nullptr;
        // strtoull reports overflow only through errno and never resets it, so a stale value from
        // an earlier library call would otherwise look like a range error here.
        errno = 0;
        const unsigned long long n = std::strtoull(digits.c_str(), &end, base);
        // The empty test has to come first: strtoull accepts "" by leaving end on the terminator,
        // and digits[0] is only meaningful for a non-empty string. The sign tests are needed
        // because strtoull takes a sign of its own, so "--5" would pass once the first minus had
        // been removed.
        if (digits.empty() || *end != '\0' || errno != 0 || digits[0] == '-' || digits[0] == '+') ok = false;
        return negative ? -int64_t(n) : int64_t(n);
    }
    // Accepts whatever strtof does, including exponents, "inf" and "nan", provided that the whole
    // word is consumed. Range errors are not treated as bad input: an overflowing value becomes
    // infinity.
    float number(const std::string& s) {
        char* end = nullptr;
        const float v = std::strtof(s.c_str(), &end);
        if (s.empty() || *end != '\0') ok = false;
        return v;
    }
    // Splits one word at its commas, so a list counts as a single argument and must contain no
    // spaces. A count of zero accepts any length; otherwise a different length clears ok but the
    // items found are still returned. "1,,2" gives three items, the middle one empty, which
    // integer() and number() then reject. A trailing comma adds no item.
    std::vector<std::string> items(size_t count) {
        std::vector<std::string> out;
        const std::string* w = word();
        if (w == nullptr) return out;
        std::stringstream in(*w);
        for (std::string item; std::getline(in, item, ',');) out.push_back(item);
        if (count != 0 && out.size() != count) ok = false;
        return out;
    }

    // Keeps the low 32 bits of the parsed value, so "-1" is a way of writing 0xffffffff.
    uint32_t u() {
        const std::string* w = word();
        return w ? uint32_t(integer(*w)) : 0;
    }
    int32_t i() {
        const std::string* w = word();
        return w ? int32_t(integer(*w)) : 0;
    }
    float f() {
        const std::string* w = word();
        return w ? number(*w) : 0.0f;
    }
    // Stricter than a C++ conversion: only 0 and 1 are valid. A 2 still yields true for the
    // running call, but clears ok.
    bool b() {
        const uint32_t v = u();
        if (v > 1) ok = false;
        return v != 0;
    }
    // Turns the number in the script straight into an address. A missing word or 0 gives a null
    // pointer.
    const void* p() {
        const std::string* w = word();
        return w ? reinterpret_cast<const void*>(uintptr_t(integer(*w))) : nullptr;
    }
    // One word of four comma-separated components, as in "255,0,0,128". Each is cut to eight bits,
    // so 256 becomes 0 and -20 becomes 236.
    GXColor colour() {
        const std::vector<std::string> v = items(4);
        // items() may have returned fewer than four entries, so v must not be indexed once ok is
        // clear. The flag may also come from an earlier argument; the word has been consumed by
        // then, which keeps later reads in step.
        if (!ok) return {};
        return {uint8_t(integer(v[0])), uint8_t(integer(v[1])), uint8_t(integer(v[2])), uint8_t(integer(v[3]))};
    }
    // Same form as colour(), but components are kept as signed 16-bit values, so -20 stays -20.
    GXColorS10 colour10() {
        const std::vector<std::string> v = items(4);
        if (!ok) return {};
        return {int16_t(integer(v[0])), int16_t(integer(v[1])), int16_t(integer(v[2])), int16_t(integer(v[3]))};
    }
    std::vector<float> floats(size_t count) {
        std::vector<float> out;
        for (const std::string& s : items(count)) out.push_back(number(s));
        // Callers index the result up to count without checking, even after bad input. With count
        // 12 and eleven values, items() has already cleared ok and this adds a final 0.0 so that
        // the running call stays in bounds.
        if (out.size() != count) out.resize(count);
        return out;
    }
    // Takes a comma list of any length; callers that need groups of two or four values do the
    // grouping themselves.
    std::vector<uint32_t> integers() {
        std::vector<uint32_t> out;
        for (const std::string& s : items(0)) out.push_back(uint32_t(integer(s)));
        return out;
    }
    // Index into one of the eight-element arrays in Objects. A bad index clears ok but does not
    // stop the adapter, so it is masked as well: 9 is reported as an error and meanwhile addresses
    // slot 1.
    uint32_t slot() {
        const uint32_t s = u();
        if (s > 7) ok = false;
        return s & 7;
    }
};

// State that outlives a single script line: one line can initialise texture slot 3 and a later one
// load it. The arrays are numbered separately, so slot 0 of tex and slot 0 of tlut are unrelated.
// Slots that the script has not initialised hold zeros, or the default mode in the case of mode.
struct Objects {
    TexObj tex[8] = {};
    TlutObj tlut[8] = {};
    LightObj light[8] = {};
    RenderModeObj mode[8];
    // Backing memory for a display list under construction. It sits here and not in the adapter
    // because the bytes are written by script lines that come after the one that begins the list.
    std::vector<uint8_t> list;
    Objects() {
        // Gives each slot a complete render mode, since no call in the table fills one in field by
        // field from script values.
        for (RenderModeObj& m : mode) m = kDefaultRenderMode;
    }
};

using Call = std::function<void(Args&, Objects&)>;

// Matrices as the API takes them: rows of four (or three) floats.
template <size_t Rows, size_t Columns>
struct Matrix {
    // A real two-dimensional array, so that m.m can be passed where the API expects a pointer to
    // rows.
    float m[Rows][Columns];
    // The input is row-major and must hold at least Rows * Columns values; callers ensure this by
    // asking floats() for exactly that count. In a 3 by 4 matrix, row 1, column 2 comes from v[6].
    explicit Matrix(const std::vector<float>& v) {
        for (size_t r = 0; r < Rows; ++r)
            for (size_t c = 0; c < Columns; ++c) m[r][c] = v[r * Columns + c];
    }
};

// Built once, on first use, and shared from then on. C++ does not fix the order in which function
// arguments are evaluated, so an adapter that reads several values puts all but the last into
// locals first and leaves at most one read inside the call itself. Keep to this when adding an
// entry, or the script's words may reach the wrong parameters. Keys carry no namespace, because
// runScript strips that prefix before the lookup.
const std::unordered_map<std::string, Call>& calls() {
    static const std::unordered_map<std::string, Call> table = {
        // Shadow, synchronisation, FIFO objects, VI.
        {"call_display_list",
         [](Args& a, Objects&) {
             // Each remaining word is one byte of the list, cut to eight bits. The loop ends
             // because u() moves next forward whenever a word is left. No words at all gives a
             // block of size zero.
             std::vector<uint8_t> block;
             while (a.next < a.line.args.size()) block.push_back(uint8_t(a.u()));
             call_display_list(block.data(), uint32_t(block.size()));
         }},
        {"flush_dirty_state", [](Args&, Objects&) { flush_dirty_state(); }},
        {"GXBeginDisplayList",
         [](Args& a, Objects& o) {
             const uint32_t capacity = a.u();
             // Limits the allocation to 1 MiB, with exactly 0x100000 still allowed. A rejected or
             // unreadable capacity returns before anything is allocated or begun, and the cleared
             // flag then ends the script.
             if (capacity > 0x100000) a.ok = false;
             if (!a.ok) return;
             // Beginning another list reuses this vector and may move its storage, so pointers
             // from an earlier list are no longer valid afterwards.
             o.list.assign(capacity, 0);
             GXBeginDisplayList(o.list.data(), capacity);
         }},
        {"GXEndDisplayList", [](Args&, Objects&) { GXEndDisplayList(); }},
        {"GXFlush", [](Args&, Objects&) { GXFlush(); }},
        {"GXSetDrawDone", [](Args&, Objects&) { GXSetDrawDone(); }},
        {"GXDrawDone", [](Args&, Objects&) { GXDrawDone(); }},
        {"GXSetDrawDoneCallback",
         [](Args& a, Objects&) {
             // The script gives the callback as a plain number; 0 passes a null callback.
             GXSetDrawDoneCallback(reinterpret_cast<fifo::CompletionCallback>(const_cast<void*>(a.p())));
         }},
        {"GXPixModeSync", [](Args&, Objects&) { GXPixModeSync(); }},
        {"GXTexModeSync", [](Args&, Objects&) { GXTexModeSync(); }},
        {"GXPokeAlphaRead", [](Args& a, Objects&) { GXPokeAlphaRead(a.u()); }},
        {"GXInitFifoBase", [](Args& a, Objects&) {
             void* base = const_cast<void*>(a.p());
             GXInitFifoBase(GXGetCPUFifo(), base, a.u());
         }},
        {"GXSetCPUFifo", [](Args&, Objects&) { GXSetCPUFifo(GXGetGPFifo()); }},
        {"GXSetGPFifo", [](Args&, Objects&) { GXSetGPFifo(GXGetCPUFifo()); }},
        {"GXGetCPUFifo", [](Args&, Objects&) { GXGetCPUFifo(); }},
        {"GXGetGPFifo", [](Args&, Objects&) { GXGetGPFifo(); }},
        {"GXGetFifoPtrs",
         [](Args&, Objects&) {
             // The results are thrown away: the getters are in the table so that a script can show
             // which bytes, if any, they append.
             void* r;
             void* w;
             GXGetFifoPtrs(GXGetCPUFifo(), &r, &w);
         }},
        {"GXGetGPStatus",
         [](Args&, Objects&) {
             bool s[5];
             GXGetGPStatus(&s[0], &s[1], &s[2], &s[3], &s[4]);
         }},
        {"GXInitFifoPtrs", [](Args& a, Objects&) {
             void* read = const_cast<void*>(a.p());
             GXInitFifoPtrs(GXGetCPUFifo(), read, const_cast<void*>(a.p()));
         }},
        {"GXInitFifoLimits", [](Args& a, Objects&) {
             const uint32_t hi = a.u();
             GXInitFifoLimits(GXGetCPUFifo(), hi, a.u());
         }},
        {"GXSaveCPUFifo", [](Args&, Objects&) { GXSaveCPUFifo(GXGetCPUFifo()); }},
        {"GXEnableBreakPt", [](Args& a, Objects&) { GXEnableBreakPt(const_cast<void*>(a.p())); }},
        {"GXDisableBreakPt", [](Args&, Objects&) { GXDisableBreakPt(); }},
        {"GXReadDrawSync", [](Args&, Objects&) { GXReadDrawSync(); }},
        {"GXSetDrawSync", [](Args& a, Objects&) { GXSetDrawSync(uint16_t(a.u())); }},
        {"VIConfigure",
         [](Args& a, Objects& o) {
             if (a.next < a.line.args.size() && a.line.args[a.next] == "null") {
                 VIConfigure(nullptr);
                 return;
             }
             VIConfigure(&o.mode[a.slot()]);
         }},
        {"VIFlush", [](Args&, Objects&) { VIFlush(); }},
        {"VIWaitForRetrace", [](Args&, Objects&) { VIWaitForRetrace(); }},
        {"VISetNextFrameBuffer", [](Args& a, Objects&) { VISetNextFrameBuffer(const_cast<void*>(a.p())); }},
        {"VISetBlack", [](Args& a, Objects&) { VISetBlack(a.b()); }},
        {"VIGetRetraceCount", [](Args&, Objects&) { VIGetRetraceCount(); }},
        {"efb_size", [](Args&, Objects&) { efb_size(); }},
        {"request_scale_mode", [](Args& a, Objects&) { request_scale_mode(a.u()); }},

        // Vertex formats, arrays, matrices, texture-coordinate generation.
        {"GXSetVtxDesc", [](Args& a, Objects&) {
             const uint32_t attr = a.u();
             GXSetVtxDesc(attr, a.u());
         }},
        {"GXSetVtxDescv",
         [](Args& a, Objects&) {
             // One comma word holds attribute and type in turn: "9,1,11,1" becomes the entries {9,
             // 1} and {11, 1}. The loop needs a full pair, so an odd last value produces no entry.
             std::vector<uint32_t> v = a.integers();
             std::vector<GXVtxDescList> list;
             for (size_t n = 0; n + 1 < v.size(); n += 2) list.push_back({v[n], v[n + 1]});
             // The function receives only a pointer, so the list must carry its own end marker. It
             // is added even when the script supplied no pairs.
             list.push_back({GX_VA_NULL, 0});
             GXSetVtxDescv(list.data());
         }},
        {"GXClearVtxDesc", [](Args&, Objects&) { GXClearVtxDesc(); }},
        {"GXSetVtxAttrFmt", [](Args& a, Objects&) {
             const uint32_t f = a.u(), attr = a.u(), count = a.u(), type = a.u();
             GXSetVtxAttrFmt(f, attr, count, type, uint8_t(a.u()));
         }},
        {"GXSetVtxAttrFmtv",
         [](Args& a, Objects&) {
             const uint32_t f = a.u();
             // Works like the descriptor list above, but in groups of four, all applied to the one
             // format read before it. Eight values make two entries plus the terminator.
             std::vector<uint32_t> v = a.integers();
             std::vector<GXVtxAttrFmtList> list;
             for (size_t n = 0; n + 3 < v.size(); n += 4) list.push_back({v[n], v[n + 1], v[n + 2], uint8_t(v[n + 3])});
             list.push_back({GX_VA_NULL, 0, 0, 0});
             GXSetVtxAttrFmtv(f, list.data());
         }},
        {"GXSetArray", [](Args& a, Objects&) {
             // Script order is attribute, address, size, stride, flag. The stride is cut to eight
             // bits, so 256 would arrive as 0.
             const uint32_t attr = a.u();
             const void* data = a.p();
             const uint32_t size = a.u();
             const uint8_t stride = uint8_t(a.u());
             GXSetArray(attr, data, size, stride, a.b());
         }},
        {"GXInvalidateVtxCache", [](Args&, Objects&) { GXInvalidateVtxCache(); }},
        {"GXLoadPosMtxImm", [](Args& a, Objects&) {
             // The matrix is one word of twelve comma-separated values, and the id follows as a
             // second word.
             const Matrix<3, 4> m(a.floats(12));
             GXLoadPosMtxImm(m.m, a.u());
         }},
        {"GXLoadPosMtxIndx", [](Args& a, Objects&) {
             const uint16_t index = uint16_t(a.u());
             GXLoadPosMtxIndx(index, a.u());
         }},
        {"GXLoadNrmMtxImm", [](Args& a, Objects&) {
             const Matrix<3, 4> m(a.floats(12));
             // Takes the same 3 by 4 layout as the position matrix, so the script has to give
             // twelve values here too, not nine.
             GXLoadNrmMtxImm(m.m, a.u());
         }},
        {"GXLoadNrmMtxIndx3x3", [](Args& a, Objects&) {
             const uint16_t index = uint16_t(a.u());
             GXLoadNrmMtxIndx3x3(index, a.u());
         }},
        {"GXLoadTexMtxImm",
         [](Args& a, Objects&) {
             const std::vector<float> v = a.floats(0);
             const uint32_t id = a.u();
             const uint32_t type = a.u();
             if (v.size() != (type == 1 ? 8u : 12u)) a.ok = false;
             if (!a.ok) return;
             float m[3][4] = {};
             for (size_t n = 0; n < v.size(); ++n) m[n / 4][n % 4] = v[n];
             GXLoadTexMtxImm(m, id, type);
         }},
        {"GXSetCurrentMtx", [](Args& a, Objects&) { GXSetCurrentMtx(a.u()); }},
        {"GXSetTexCoordGen2", [](Args& a, Objects&) {
             const uint32_t c = a.u(), fn = a.u(), src = a.u(), mtx = a.u();
             const bool normalize = a.b();
             GXSetTexCoordGen2(c, fn, src, mtx, normalize, a.u());
         }},
        {"GXSetNumTexGens", [](Args& a, Objects&) { GXSetNumTexGens(a.u()); }},

        // TEV, indirect texturing, fog, pixel engine.
        {"GXSetTevColorIn", [](Args& a, Objects&) {
             const uint32_t s = a.u(), x = a.u(), y = a.u(), z = a.u();
             GXSetTevColorIn(s, x, y, z, a.u());
         }},
        {"GXSetTevAlphaIn", [](Args& a, Objects&) {
             const uint32_t s = a.u(), x = a.u(), y = a.u(), z = a.u();
             GXSetTevAlphaIn(s, x, y, z, a.u());
         }},
        {"GXSetTevColorOp", [](Args& a, Objects&) {
             const uint32_t s = a.u(), op = a.u(), bias = a.u(), scale = a.u();
             const bool clamp = a.b();
             GXSetTevColorOp(s, op, bias, scale, clamp, a.u());
         }},
        {"GXSetTevAlphaOp", [](Args& a, Objects&) {
             const uint32_t s = a.u(), op = a.u(), bias = a.u(), scale = a.u();
             const bool clamp = a.b();
             GXSetTevAlphaOp(s, op, bias, scale, clamp, a.u());
         }},
        {"GXSetTevSwapMode", [](Args& a, Objects&) {
             const uint32_t s = a.u(), r = a.u();
             GXSetTevSwapMode(s, r, a.u());
         }},
        {"GXSetTevKColorSel", [](Args& a, Objects&) {
             const uint32_t s = a.u();
             GXSetTevKColorSel(s, a.u());
         }},
        {"GXSetTevKAlphaSel", [](Args& a, Objects&) {
             const uint32_t s = a.u();
             GXSetTevKAlphaSel(s, a.u());
         }},
        {"GXSetTevSwapModeTable", [](Args& a, Objects&) {
             const uint32_t t = a.u(), r = a.u(), g = a.u(), b = a.u();
             GXSetTevSwapModeTable(t, r, g, b, a.u());
         }},
        {"GXSetTevOrder", [](Args& a, Objects&) {
             const uint32_t s = a.u(), c = a.u(), m = a.u();
             GXSetTevOrder(s, c, m, a.u());
         }},
        {"GXSetTevOp", [](Args& a, Objects&) {
             const uint32_t s = a.u();
             GXSetTevOp(s, a.u());
         }},
        {"GXSetNumTevStages", [](Args& a, Objects&) { GXSetNumTevStages(a.u()); }},
        {"GXSetTevColor", [](Args& a, Objects&) {
             // The line has two words, a register number and a comma-separated colour. Reading the
             // number first keeps colour() from consuming it.
             const uint32_t r = a.u();
             GXSetTevColor(r, a.colour());
         }},
        {"GXSetTevColorS10", [](Args& a, Objects&) {
             const uint32_t r = a.u();
             GXSetTevColorS10(r, a.colour10());
         }},
        {"GXSetTevKColor", [](Args& a, Objects&) {
             const uint32_t r = a.u();
             GXSetTevKColor(r, a.colour());
         }},
        {"GXSetAlphaCompare", [](Args& a, Objects&) {
             const uint32_t c0 = a.u(), r0 = a.u(), op = a.u(), c1 = a.u();
             // References are narrowed to eight bits here, after the whole word has been parsed,
             // so a value above 255 wraps instead of being reported.
             GXSetAlphaCompare(c0, uint8_t(r0), op, c1, uint8_t(a.u()));
         }},
        {"GXSetZTexture", [](Args& a, Objects&) {
             const uint32_t op = a.u(), fmt = a.u();
             GXSetZTexture(op, fmt, a.u());
         }},
        {"GXSetNumIndStages", [](Args& a, Objects&) { GXSetNumIndStages(a.u()); }},
        {"GXSetIndTexOrder", [](Args& a, Objects&) {
             const uint32_t s = a.u(), c = a.u();
             GXSetIndTexOrder(s, c, a.u());
         }},
        {"GXSetIndTexCoordScale", [](Args& a, Objects&) {
             const uint32_t s = a.u(), x = a.u();
             GXSetIndTexCoordScale(s, x, a.u());
         }},
        {"GXSetIndTexMtx", [](Args& a, Objects&) {
             const uint32_t id = a.u();
             // Six values in one word, two rows of three, placed between the id and the scale.
             const Matrix<2, 3> m(a.floats(6));
             // Read with i() because the last argument is signed: "-1" reaches the call as -1.
             GXSetIndTexMtx(id, m.m, int8_t(a.i()));
         }},
        {"GXSetTevIndirect", [](Args& a, Objects&) {
             const uint32_t s = a.u(), is = a.u(), fmt = a.u(), bias = a.u(), mtx = a.u(), ws = a.u(), wt = a.u();
             // The two flags come after seven numbers and before the final one; each accepts only
             // 0 or 1, so a word left out earlier in the line often shows up here as a bad flag.
             const bool add = a.b(), lod = a.b();
             GXSetTevIndirect(s, is, fmt, bias, mtx, ws, wt, add, lod, a.u());
         }},
        {"GXSetTevDirect", [](Args& a, Objects&) { GXSetTevDirect(a.u()); }},
        {"GXSetTevIndWarp", [](Args& a, Objects&) {
             const uint32_t s = a.u(), is = a.u();
             const bool sig = a.b(), rep = a.b();
             GXSetTevIndWarp(s, is, sig, rep, a.u());
         }},
        {"GXSetTevIndTile", [](Args& a, Objects&) {
             const uint32_t s = a.u(), is = a.u(), tw = a.u(), th = a.u(), ss = a.u(), st = a.u(), fmt = a.u(),
                            mtx = a.u(), bias = a.u();
             GXSetTevIndTile(s, is, uint16_t(tw), uint16_t(th), uint16_t(ss), uint16_t(st), fmt, mtx, bias, a.u());
         }},
        {"GXSetTevIndRepeat", [](Args& a, Objects&) { GXSetTevIndRepeat(a.u()); }},
        {"GXSetTevIndBumpXYZ", [](Args& a, Objects&) {
             const uint32_t s = a.u(), is = a.u();
             GXSetTevIndBumpXYZ(s, is, a.u());
         }},
        {"GXSetTevIndBumpST", [](Args& a, Objects&) {
             const uint32_t s = a.u(), is = a.u();
             GXSetTevIndBumpST(s, is, a.u());
         }},
        {"GXSetFog", [](Args& a, Objects&) {
             const uint32_t type = a.u();
             // The four floats are separate words, unlike the colour, which is one comma word. A
             // complete line therefore has six words after the name.
             const float s = a.f(), e = a.f(), n = a.f(), f = a.f();
             GXSetFog(type, s, e, n, f, a.colour());
         }},
        {"GXSetFogColor", [](Args& a, Objects&) { GXSetFogColor(a.colour()); }},
        {"GXSetFogRangeAdj",
         [](Args& a, Objects&) {
             const bool enable = a.b();
             const uint16_t center = uint16_t(a.u());
             // The table is optional in the script. Without it the call gets ten zeros, so the
             // pointer passed is never null.
             std::vector<uint16_t> table(10, 0);
             if (a.next < a.line.args.size()) {
                 const std::vector<uint32_t> v = a.integers();
                 // A table that is present must have exactly ten entries. The separate limit in
                 // the copy loop still matters, because the call goes ahead after a wrong count
                 // and a longer list would run past the end of table.
                 if (v.size() != 10) a.ok = false;
                 for (size_t n = 0; n < v.size() && n < 10; ++n) table[n] = uint16_t(v[n]);
             }
             GXSetFogRangeAdj(enable, center, table.data());
         }},
        {"GXSetBlendMode", [](Args& a, Objects&) {
             const uint32_t t = a.u(), s = a.u(), d = a.u();
             GXSetBlendMode(t, s, d, a.u());
         }},
        {"GXSetColorUpdate", [](Args& a, Objects&) { GXSetColorUpdate(a.b()); }},
        {"GXSetAlphaUpdate", [](Args& a, Objects&) { GXSetAlphaUpdate(a.b()); }},
        {"GXSetDither", [](Args& a, Objects&) { GXSetDither(a.b()); }},
        {"GXSetZMode", [](Args& a, Objects&) {
             const bool c = a.b();
             const uint32_t fn = a.u();
             GXSetZMode(c, fn, a.b());
         }},
        {"GXSetZCompLoc", [](Args& a, Objects&) { GXSetZCompLoc(a.b()); }},
        {"GXSetDstAlpha", [](Args& a, Objects&) {
             const bool e = a.b();
             GXSetDstAlpha(e, uint8_t(a.u()));
         }},
        {"GXSetPixelFmt", [](Args& a, Objects&) {
             const uint32_t p = a.u();
             GXSetPixelFmt(p, a.u());
         }},
        {"GXSetFieldMask", [](Args& a, Objects&) {
             const bool odd = a.b();
             GXSetFieldMask(odd, a.b());
         }},
        {"GXSetFieldMode", [](Args& a, Objects&) {
             const bool field = a.b();
             GXSetFieldMode(field, a.b());
         }},

        // Texture and palette objects.
        {"GXInitTexObj", [](Args& a, Objects& o) {
             // The pointer refers to a persistent slot, so later lines that name the same number
             // change or load this very object. The image address is only a number from the
             // script.
             TexObj* t = &o.tex[a.slot()];
             const void* image = a.p();
             const uint32_t w = a.u(), h = a.u(), fmt = a.u(), ws = a.u(), wt = a.u();
             GXInitTexObj(t, image, uint16_t(w), uint16_t(h), fmt, ws, wt, a.b());
         }},
        {"GXInitTexObjCI", [](Args& a, Objects& o) {
             TexObj* t = &o.tex[a.slot()];
             const void* image = a.p();
             const uint32_t w = a.u(), h = a.u(), fmt = a.u(), ws = a.u(), wt = a.u();
             const bool mip = a.b();
             GXInitTexObjCI(t, image, uint16_t(w), uint16_t(h), fmt, ws, wt, mip, a.u());
         }},
        {"GXInitTexObjLOD", [](Args& a, Objects& o) {
             TexObj* t = &o.tex[a.slot()];
             const uint32_t min = a.u(), mag = a.u();
             // Level limits and bias are floats in the middle of integer arguments; the word order
             // is slot, two filters, three floats, two flags, then the last number.
             const float lo = a.f(), hi = a.f(), bias = a.f();
             const bool clamp = a.b(), edge = a.b();
             GXInitTexObjLOD(t, min, mag, lo, hi, bias, clamp, edge, a.u());
         }},
        {"GXInitTexObjData", [](Args& a, Objects& o) {
             TexObj* t = &o.tex[a.slot()];
             GXInitTexObjData(t, a.p());
         }},
        {"GXInitTexObjWrapMode", [](Args& a, Objects& o) {
             TexObj* t = &o.tex[a.slot()];
             const uint32_t s = a.u();
             GXInitTexObjWrapMode(t, s, a.u());
         }},
        {"GXInitTexObjTlut", [](Args& a, Objects& o) {
             TexObj* t = &o.tex[a.slot()];
             GXInitTexObjTlut(t, a.u());
         }},
        {"GXInitTexObjFilter", [](Args& a, Objects& o) {
             TexObj* t = &o.tex[a.slot()];
             const uint32_t min = a.u();
             GXInitTexObjFilter(t, min, a.u());
         }},
        {"GXInitTexObjMinLOD", [](Args& a, Objects& o) {
             TexObj* t = &o.tex[a.slot()];
             GXInitTexObjMinLOD(t, a.f());
         }},
        {"GXInitTexObjMaxLOD", [](Args& a, Objects& o) {
             TexObj* t = &o.tex[a.slot()];
             GXInitTexObjMaxLOD(t, a.f());
         }},
        {"GXInitTexObjLODBias", [](Args& a, Objects& o) {
             TexObj* t = &o.tex[a.slot()];
             GXInitTexObjLODBias(t, a.f());
         }},
        {"GXInitTexObjBiasClamp", [](Args& a, Objects& o) {
             TexObj* t = &o.tex[a.slot()];
             GXInitTexObjBiasClamp(t, a.b());
         }},
        {"GXInitTexObjEdgeLOD", [](Args& a, Objects& o) {
             TexObj* t = &o.tex[a.slot()];
             GXInitTexObjEdgeLOD(t, a.b());
         }},
        {"GXInitTexObjMaxAniso", [](Args& a, Objects& o) {
             TexObj* t = &o.tex[a.slot()];
             GXInitTexObjMaxAniso(t, a.u());
         }},
        {"GXInitTexObjUserData", [](Args& a, Objects& o) {
             TexObj* t = &o.tex[a.slot()];
             GXInitTexObjUserData(t, const_cast<void*>(a.p()));
         }},
        {"GXGetTexObjUserData", [](Args& a, Objects& o) { GXGetTexObjUserData(&o.tex[a.slot()]); }},
        {"GXGetTexObjMinFilt", [](Args& a, Objects& o) { GXGetTexObjMinFilt(&o.tex[a.slot()]); }},
        {"GXGetTexObjMagFilt", [](Args& a, Objects& o) { GXGetTexObjMagFilt(&o.tex[a.slot()]); }},
        {"GXGetTexObjMinLOD", [](Args& a, Objects& o) { GXGetTexObjMinLOD(&o.tex[a.slot()]); }},
        {"GXGetTexObjMaxLOD", [](Args& a, Objects& o) { GXGetTexObjMaxLOD(&o.tex[a.slot()]); }},
        {"GXGetTexObjLODBias", [](Args& a, Objects& o) { GXGetTexObjLODBias(&o.tex[a.slot()]); }},
        {"GXGetTexObjBiasClamp", [](Args& a, Objects& o) { GXGetTexObjBiasClamp(&o.tex[a.slot()]); }},
        {"GXGetTexObjEdgeLOD", [](Args& a, Objects& o) { GXGetTexObjEdgeLOD(&o.tex[a.slot()]); }},
        {"GXGetTexObjMaxAniso", [](Args& a, Objects& o) { GXGetTexObjMaxAniso(&o.tex[a.slot()]); }},
        {"GXGetTexObjLODAll", [](Args& a, Objects& o) {
             uint32_t u[3];
             float f[3];
             bool b[2];
             // The outputs are grouped by type, not by parameter order, which is why u[2] comes
             // last. None of them is printed.
             GXGetTexObjLODAll(&o.tex[a.slot()], &u[0], &u[1], &f[0], &f[1], &f[2], &b[0], &b[1], &u[2]);
         }},
        {"GXLoadTexObj", [](Args& a, Objects& o) {
             TexObj* t = &o.tex[a.slot()];
             GXLoadTexObj(t, a.u());
         }},
        {"GXInvalidateTexAll", [](Args&, Objects&) { GXInvalidateTexAll(); }},
        {"GXInitTlutObj", [](Args& a, Objects& o) {
             // Indexes the palette slots, which are separate from the texture slots even where the
             // script uses the same number for both.
             TlutObj* t = &o.tlut[a.slot()];
             const void* data = a.p();
             const uint32_t fmt = a.u();
             GXInitTlutObj(t, data, fmt, uint16_t(a.u()));
         }},
        {"GXInitTlutObjData", [](Args& a, Objects& o) {
             TlutObj* t = &o.tlut[a.slot()];
             GXInitTlutObjData(t, a.p());
         }},
        {"GXLoadTlut", [](Args& a, Objects& o) {
             TlutObj* t = &o.tlut[a.slot()];
             GXLoadTlut(t, a.u());
         }},
        {"GXSetTexCoordScaleManually", [](Args& a, Objects&) {
             const uint32_t c = a.u();
             const bool e = a.b();
             const uint32_t s = a.u();
             GXSetTexCoordScaleManually(c, e, uint16_t(s), uint16_t(a.u()));
         }},
        {"GXSetTexCoordCylWrap", [](Args& a, Objects&) {
             const uint32_t c = a.u();
             const bool s = a.b();
             GXSetTexCoordCylWrap(c, s, a.b());
         }},
        {"GXSetTexCoordBias", [](Args& a, Objects&) {
             const uint32_t c = a.u();
             const bool s = a.b();
             GXSetTexCoordBias(c, s, a.b());
         }},

        // Projection, viewport, scissor, rasteriser, lighting.
        {"GXSetProjection", [](Args& a, Objects&) {
             const Matrix<4, 4> m(a.floats(16));
             GXSetProjection(m.m, a.u());
         }},
        {"GXSetProjectionv", [](Args& a, Objects&) { GXSetProjectionv(a.floats(7).data()); }},
        {"GXSetViewportJitter", [](Args& a, Objects&) {
             const float l = a.f(), t = a.f(), w = a.f(), h = a.f(), n = a.f(), f = a.f();
             GXSetViewportJitter(l, t, w, h, n, f, a.u());
         }},
        {"GXSetViewport", [](Args& a, Objects&) {
             const float l = a.f(), t = a.f(), w = a.f(), h = a.f(), n = a.f();
             GXSetViewport(l, t, w, h, n, a.f());
         }},
        {"GXProject", [](Args& a, Objects&) {
             const float x = a.f(), y = a.f(), z = a.f();
             const Matrix<3, 4> m(a.floats(12));
             // The line has three single floats followed by three comma words of twelve, seven and
             // six values. floats() guarantees these lengths, so the raw data() pointers below
             // cover what was asked for even when the script's lists were short.
             const std::vector<float> p = a.floats(7), v = a.floats(6);
             float sx, sy, sz;
             GXProject(x, y, z, m.m, p.data(), v.data(), &sx, &sy, &sz);
             // Computed results go to stderr so that the output stream holds nothing but one
             // record of captured bytes per call.
             std::fprintf(stderr, "GXProject = %g %g %g\n", double(sx), double(sy), double(sz));
         }},
        {"GXSetScissor", [](Args& a, Objects&) {
             const uint32_t l = a.u(), t = a.u(), w = a.u();
             GXSetScissor(l, t, w, a.u());
         }},
        {"GXSetScissorBoxOffset", [](Args& a, Objects&) {
             // Offsets are read as signed numbers, so "-8" is passed on as -8.
             const int32_t x = a.i();
             GXSetScissorBoxOffset(x, a.i());
         }},
        {"GXSetCullMode", [](Args& a, Objects&) { GXSetCullMode(a.u()); }},
        {"GXSetClipMode", [](Args& a, Objects&) { GXSetClipMode(a.u()); }},
        {"GXSetCoPlanar", [](Args& a, Objects&) { GXSetCoPlanar(a.b()); }},
        {"GXSetLineWidth", [](Args& a, Objects&) {
             const uint32_t w = a.u();
             GXSetLineWidth(uint8_t(w), a.u());
         }},
        {"GXSetPointSize", [](Args& a, Objects&) {
             const uint32_t s = a.u();
             GXSetPointSize(uint8_t(s), a.u());
         }},
        {"GXEnableTexOffsets", [](Args& a, Objects&) {
             const uint32_t c = a.u();
             const bool l = a.b();
             GXEnableTexOffsets(c, l, a.b());
         }},
        {"GXSetNumChans", [](Args& a, Objects&) { GXSetNumChans(a.u()); }},
        {"GXSetChanCtrl", [](Args& a, Objects&) {
             const uint32_t c = a.u();
             const bool e = a.b();
             const uint32_t amb = a.u(), mat = a.u(), mask = a.u(), diff = a.u();
             GXSetChanCtrl(c, e, amb, mat, mask, diff, a.u());
         }},
        {"GXSetChanAmbColor", [](Args& a, Objects&) {
             const uint32_t c = a.u();
             GXSetChanAmbColor(c, a.colour());
         }},
        {"GXSetChanMatColor", [](Args& a, Objects&) {
             const uint32_t c = a.u();
             GXSetChanMatColor(c, a.colour());
         }},
        {"GXInitLightAttn", [](Args& a, Objects& o) {
             // As with textures, the object stays in its slot, so attenuation, position, direction
             // and colour can be set by separate lines in turn before one that loads the light.
             LightObj* l = &o.light[a.slot()];
             const float a0 = a.f(), a1 = a.f(), a2 = a.f(), k0 = a.f(), k1 = a.f();
             GXInitLightAttn(l, a0, a1, a2, k0, k1, a.f());
         }},
        {"GXInitLightAttnA", [](Args& a, Objects& o) {
             LightObj* l = &o.light[a.slot()];
             const float x = a.f(), y = a.f();
             GXInitLightAttnA(l, x, y, a.f());
         }},
        {"GXInitLightAttnK", [](Args& a, Objects& o) {
             LightObj* l = &o.light[a.slot()];
             const float x = a.f(), y = a.f();
             GXInitLightAttnK(l, x, y, a.f());
         }},
        {"GXInitLightSpot", [](Args& a, Objects& o) {
             LightObj* l = &o.light[a.slot()];
             const float cutoff = a.f();
             GXInitLightSpot(l, cutoff, a.u());
         }},
        {"GXInitLightDistAttn", [](Args& a, Objects& o) {
             LightObj* l = &o.light[a.slot()];
             const float d = a.f(), b = a.f();
             GXInitLightDistAttn(l, d, b, a.u());
         }},
        {"GXInitLightPos", [](Args& a, Objects& o) {
             LightObj* l = &o.light[a.slot()];
             const float x = a.f(), y = a.f();
             GXInitLightPos(l, x, y, a.f());
         }},
        {"GXInitLightDir", [](Args& a, Objects& o) {
             LightObj* l = &o.light[a.slot()];
             const float x = a.f(), y = a.f();
             GXInitLightDir(l, x, y, a.f());
         }},
        {"GXInitSpecularDir", [](Args& a, Objects& o) {
             LightObj* l = &o.light[a.slot()];
             const float x = a.f(), y = a.f();
             GXInitSpecularDir(l, x, y, a.f());
         }},
        {"GXInitSpecularDirHA", [](Args& a, Objects& o) {
             LightObj* l = &o.light[a.slot()];
             const float x = a.f(), y = a.f(), z = a.f(), hx = a.f(), hy = a.f();
             GXInitSpecularDirHA(l, x, y, z, hx, hy, a.f());
         }},
        {"GXInitLightColor", [](Args& a, Objects& o) {
             LightObj* l = &o.light[a.slot()];
             GXInitLightColor(l, a.colour());
         }},
        {"GXLoadLightObjImm", [](Args& a, Objects& o) {
             const LightObj* l = &o.light[a.slot()];
             GXLoadLightObjImm(l, a.u());
         }},

        // EFB copies, render-mode arithmetic, extension calls.
        {"set_copy_source", [](Args& a, Objects&) {
             const uint32_t l = a.u(), t = a.u(), w = a.u();
             set_copy_source(l, t, w, a.u());
         }},
        {"set_copy_dest", [](Args& a, Objects&) {
             const uint32_t w = a.u(), h = a.u(), fmt = a.u();
             set_copy_dest(uint16_t(w), uint16_t(h), fmt, a.b());
         }},
        {"copy_efb_to_texture", [](Args& a, Objects&) {
             void* dest = const_cast<void*>(a.p());
             copy_efb_to_texture(dest, a.b());
         }},
        {"GXSetCopyClear", [](Args& a, Objects&) {
             const GXColor c = a.colour();
             GXSetCopyClear(c, a.u());
         }},
        {"GXSetDispCopyYScale", [](Args& a, Objects&) { GXSetDispCopyYScale(a.f()); }},
        {"GXSetDispCopySrc", [](Args& a, Objects&) {
             const uint32_t l = a.u(), t = a.u(), w = a.u();
             GXSetDispCopySrc(uint16_t(l), uint16_t(t), uint16_t(w), uint16_t(a.u()));
         }},
        {"GXSetDispCopyDst", [](Args& a, Objects&) {
             const uint32_t w = a.u();
             GXSetDispCopyDst(uint16_t(w), uint16_t(a.u()));
         }},
        {"GXSetCopyFilter", [](Args& a, Objects& o) {
             const bool aa = a.b();
             const bool vf = a.b();
             // The script chooses only the two flags. The sample pattern and filter weights come
             // from mode slot 0, which starts out as a copy of kDefaultRenderMode.
             GXSetCopyFilter(aa, o.mode[0].sample_pattern, vf, o.mode[0].vfilter);
         }},
        {"GXSetDispCopyGamma", [](Args& a, Objects&) { GXSetDispCopyGamma(a.u()); }},
        {"GXSetDispCopyFrame2Field", [](Args& a, Objects&) { GXSetDispCopyFrame2Field(a.u()); }},
        {"GXCopyDisp", [](Args& a, Objects&) {
             void* dest = const_cast<void*>(a.p());
             GXCopyDisp(dest, a.b());
         }},
        {"GXAdjustForOverscan", [](Args& a, Objects& o) {
             // The first slot in the script is the source and the second the destination; both may
             // be the same slot. Using 0 as the destination also hands over the mode that
             // GXSetCopyFilter reads from.
             const RenderModeObj* in = &o.mode[a.slot()];
             RenderModeObj* out = &o.mode[a.slot()];
             const uint32_t h = a.u();
             GXAdjustForOverscan(in, out, uint16_t(h), uint16_t(a.u()));
         }},
        {"GXGetYScaleFactor", [](Args& a, Objects&) {
             const uint32_t e = a.u();
             // Nine significant digits are enough to tell any two single-precision values apart,
             // so the printed factor can be compared exactly.
             std::fprintf(stderr, "GXGetYScaleFactor = %.9g\n", double(GXGetYScaleFactor(uint16_t(e), uint16_t(a.u()))));
         }},
        {"GXGetNumXfbLines", [](Args& a, Objects&) {
             const uint32_t e = a.u();
             std::fprintf(stderr, "GXGetNumXfbLines = %u\n", GXGetNumXfbLines(uint16_t(e), a.f()));
         }},
        {"GXSetTargetViewport", [](Args& a, Objects&) {
             const float x = a.f(), y = a.f(), w = a.f(), h = a.f(), n = a.f();
             GXSetTargetViewport(x, y, w, h, n, a.f());
         }},
        {"GXSetTargetScissor", [](Args& a, Objects&) {
             const uint32_t x = a.u(), y = a.u(), w = a.u();
             GXSetTargetScissor(x, y, w, a.u());
         }},
        {"GXSetProjectionMatrix", [](Args& a, Objects&) { GXSetProjectionMatrix(a.floats(16).data()); }},
        {"GXSetDepthBias", [](Args& a, Objects&) {
             const float ca = a.f(), sa = a.f(), cb = a.f(), sb = a.f();
             GXSetDepthBias(ca, sa, cb, sb, a.f());
         }},
        {"GXSetDrawPriority", [](Args& a, Objects&) { GXSetDrawPriority(a.b()); }},
        {"GXBeginOffscreen", [](Args& a, Objects&) {
             const uint32_t w = a.u();
             GXBeginOffscreen(w, a.u());
         }},
        {"GXEndOffscreen", [](Args&, Objects&) { GXEndOffscreen(); }},
        {"GXPushDebugGroup", [](Args& a, Objects&) {
             // The label is the raw remainder of the line, spaces included, so the split words are
             // not read. Marking them as consumed keeps runScript from rejecting them as surplus.
             // A line with no label passes an empty string, not null.
             a.next = a.line.args.size();
             GXPushDebugGroup(a.line.rest.c_str());
         }},
        {"GXPopDebugGroup", [](Args&, Objects&) { GXPopDebugGroup(); }},
        {"GXInsertDebugMarker", [](Args& a, Objects&) {
             a.next = a.line.args.size();
             GXInsertDebugMarker(a.line.rest.c_str());
         }},
    };
    return table;
}

// Two lowercase digits per byte, high half first: 0x3f becomes "3f". An empty vector becomes "-",
// so that an output line has a second field even when the call appended nothing.
std::string hex(const std::vector<uint8_t>& bytes) {
    if (bytes.empty()) return "-";
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

}  // namespace

// Splits a script line into a call name, the raw text after it and the whitespace-separated words
// of that text. It returns false for blank lines and for lines whose first visible character is
// '#'; a '#' further along is ordinary text. "Foo a  b" gives the name "Foo", the rest "a  b" with
// both spaces, and the words "a" and "b".
bool splitLine(const std::string& text, Line& line) {
    line = {};
    size_t at = text.find_first_not_of(" \t\r");
    if (at == std::string::npos || text[at] == '#') return false;
    size_t end = text.find_first_of(" \t\r", at);
    line.name = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (end != std::string::npos) {
        // A carriage return is not skipped here, so with Windows line endings "GXFlush\r" yields a
        // rest of just "\r", which the trimming loop below then empties.
        const size_t rest = text.find_first_not_of(" \t", end);
        if (rest != std::string::npos) line.rest = text.substr(rest);
        while (!line.rest.empty() && (line.rest.back() == '\r' || line.rest.back() == '\n')) line.rest.pop_back();
    }
    std::stringstream words(line.rest);
    for (std::string w; words >> w;) line.args.push_back(w);
    return true;
}

// Runs the script to its end and returns 0, or stops at the first unknown name or bad argument
// list and returns 2. An empty script is valid and produces only the init record. Records written
// before an error stay in the output.
int runScript(std::istream& script, std::ostream& out) {
    // Must exist before init() so that the bytes written during initialisation are captured as
    // well.
    FifoCapture capture;
    // 256 KiB handed to the library as its buffer. Static storage keeps it off the stack and valid
    // for the life of the process.
    static uint8_t buffer[0x40000];
    init(buffer, sizeof buffer);
    // Gives initialisation its own record, so that its bytes are not counted towards the first
    // scripted call.
    out << "init " << hex(capture.take()) << "\n";
    Objects objects;
    const auto& table = calls();
    std::string text;
    // The counter advances for blank and comment lines too, since continue still runs the loop
    // increment. Line numbers in error messages therefore match the script as seen in an editor.
    for (uint32_t number = 1; std::getline(script, text); ++number) {
        Line line;
        if (!splitLine(text, line)) continue;
        // A copy is shortened for the lookup, while line.name keeps the spelling used in the
        // script for output and messages.
        std::string name = line.name;
        // The prefix is 13 characters long, and rfind with position 0 matches only at the start.
        // "corvane::gx::GXFlush" and "GXFlush" thus find the same entry.
        if (name.rfind("corvane::gx::", 0) == 0) name = name.substr(13);
        auto found = table.find(name);
        if (found == table.end()) {
            std::fprintf(stderr, "gx_api_probe: line %u: unknown call %s\n", number, line.name.c_str());
            return 2;
        }
        Args args{line};
        // A call with bad or missing arguments runs with zeros in their place, then ends the script.
        found->second(args, objects);
        // Surplus words are as wrong as missing ones: "GXSetNumChans 1 2" leaves next at 1 with
        // two words present. This can only be tested after the adapter has run, since only the
        // adapter knows how many words it reads. The call has taken effect by then, but no record
        // is printed for it.
        if (!args.ok || args.next != line.args.size()) {
            std::fprintf(stderr, "gx_api_probe: line %u: bad arguments for %s\n", number, line.name.c_str());
            return 2;
        }
        out << line.name << " " << hex(capture.take()) << "\n";
        // Flushed after each call so that, if a later one crashes the process, the records up to
        // that point have already been written and show how far the script got.
        out.flush();
    }
    return 0;
}

}  // namespace gxprobe
