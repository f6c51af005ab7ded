// "game-hooks": a fake of the game around the host's game hooks. The game functions that are
// hooked enter their hook first, as translated code does, and skip their body when it set r0
// to 1; the menu and frustum functions the hooks call sit at the game's own addresses, keep
// widget records in guest memory and note every call (game_fakes.h). The entry hands the
// guest thread to the host's "GameHooksTestBody", which drives the functions by address.
#include <cstdint>
#include <cstring>

#include "game_fakes.h"
#include "module.h"

namespace {

using namespace gamefakes;

GM_IMPORT(kHookScreenLoad, "ScreenLoad");
GM_IMPORT(kHookOptionsMsg, "OptionsMsg");
GM_IMPORT(kHookPauseMainMsg, "PauseMainMsg");
GM_IMPORT(kHookPauseAudioMsg, "PauseAudioMsg");
GM_IMPORT(kHookMatchCheats, "MatchCheats");
GM_IMPORT(kHookMoviePlay, "MoviePlay");
GM_IMPORT(kHookFrontEndLoop, "FrontEndLoop");
GM_IMPORT(kHookInitAudioSystem, "__OSInitAudioSystem");
GM_IMPORT(kHookCallLog, "CallLog");
GM_IMPORT(kHookModelListDebug, "ModelListDebug");
GM_IMPORT(kHookWideCullFrustum, "WideCullFrustum");
GM_IMPORT(kHookFrustumTestForLogic, "FrustumTestForLogic");
GM_IMPORT(kTestBody, "GameHooksTestBody");

void note(uint32_t address, uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t n = modrt::lwz(kNotes);
    if (n >= kMaxNotes) return;
    const uint32_t at = kNotes + 4 + 16 * n;
    modrt::stw(at, address);
    modrt::stw(at + 4, a);
    modrt::stw(at + 8, b);
    modrt::stw(at + 12, c);
    modrt::stw(kNotes, n + 1);
}

uint32_t floatBits(double d) {
    const float f = float(d);
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

float bitsFloat(uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

uint32_t findWidget(uint32_t screen, uint32_t id) {
    const uint32_t n = modrt::lwz(kWidgets);
    for (uint32_t i = 0; i < n && i < kMaxWidgets; ++i) {
        if (modrt::lwz(widget(i)) == screen && modrt::lwz(widget(i) + 4) == id) return widget(i);
    }
    return 0;
}

// A hooked game function: the hook first; the body notes its arguments and answers kBodyRan.
template <const uint32_t& kSlot, uint32_t kAddress>
void hooked(guest::Ctx& ctx) {
    modrt::trace(kAddress);
    const uint32_t r3 = ctx.r[3], r4 = ctx.r[4], r5 = ctx.r[5];
    ctx.r[0] = 0;
    modrt::callHost(ctx, kSlot);
    if (ctx.r[0] == 1) return;
    note(kAddress, r3, r4, r5);
    ctx.r[3] = kBodyRan;
}

// The SDK's audio start-up, which the host replaces: the call goes to the host in its place.
void fn_80060700(guest::Ctx& ctx) {
    modrt::trace(kInitAudioSystem);
    modrt::callHost(ctx, kHookInitAudioSystem);
}

// ---- The menu functions ----

void fn_800FBA30(guest::Ctx& ctx) {  // set a control's choice
    modrt::trace(kSetControlChoice);
    note(kSetControlChoice, ctx.r[3], ctx.r[4], ctx.r[5]);
    if (uint32_t w = findWidget(ctx.r[3], ctx.r[4])) modrt::stw(w + 48, ctx.r[5]);
}

void fn_800FB1F8(guest::Ctx& ctx) {  // find a control
    modrt::trace(kFindControl);
    note(kFindControl, ctx.r[3], ctx.r[4], 0);
    ctx.r[3] = findWidget(ctx.r[3], ctx.r[4]);
}

void fn_800FB298(guest::Ctx& ctx) {  // a widget by id
    modrt::trace(kWidget);
    note(kWidget, ctx.r[3], ctx.r[4], 0);
    ctx.r[3] = findWidget(ctx.r[3], ctx.r[4]);
}

void fn_80102A3C(guest::Ctx& ctx) {  // set an attribute: 0 shown entry, 2 colour
    modrt::trace(kSetAttribute);
    note(kSetAttribute, ctx.r[3], ctx.r[4], ctx.r[5]);
    const uint32_t w = ctx.r[3];
    if (w == 0) return;
    if (ctx.r[4] == 0) modrt::stw(w + 48, ctx.r[5]);
    if (ctx.r[4] == 2) modrt::stw(w + 52, ctx.r[5]);
}

void fn_80102AFC(guest::Ctx& ctx) {  // y position in f1
    modrt::trace(kGetY);
    const float y = ctx.r[3] != 0 ? bitsFloat(modrt::lwz(ctx.r[3] + 8)) : 0.0f;
    note(kGetY, ctx.r[3], ctx.r[4], floatBits(y));
    ctx.ps0[1] = double(y);
}

void fn_80102BD4(guest::Ctx& ctx) {  // set the y position from f1
    modrt::trace(kSetY);
    note(kSetY, ctx.r[3], ctx.r[4], floatBits(ctx.ps0[1]));
    if (ctx.r[3] != 0) modrt::stw(ctx.r[3] + 8, floatBits(ctx.ps0[1]));
}

// A function the host only needs called: notes the arguments it takes.
template <uint32_t kAddress, uint32_t kArgs>
void noted(guest::Ctx& ctx) {
    modrt::trace(kAddress);
    note(kAddress, ctx.r[3], kArgs > 1 ? ctx.r[4] : 0, kArgs > 2 ? ctx.r[5] : 0);
}

// ---- The frustum functions ----

void fn_80201AEC(guest::Ctx& ctx) {  // the view frustum's set-up
    modrt::trace(kWideCullFrustum);
    ctx.r[0] = 0;
    modrt::callHost(ctx, kHookWideCullFrustum);
    if (ctx.r[0] == 1) return;
    const uint32_t f = ctx.r[3];
    const uint32_t aspect = modrt::lwz(f + kAspectField);
    note(kWideCullFrustum, f, aspect, ctx.msr & 0x8000);
    for (uint32_t i = 0; i < 30; ++i) modrt::stw(f + kPlaneField + 4 * i, floatBits(double(bitsFloat(aspect)) * (i + 1)));
}

void fn_80203570(guest::Ctx& ctx) {  // the frustum test
    modrt::trace(kFrustumTestForLogic);
    ctx.r[0] = 0;
    modrt::callHost(ctx, kHookFrustumTestForLogic);
    if (ctx.r[0] == 1) return;
    const uint32_t plane = modrt::lwz(ctx.r[3] + kPlaneField);
    note(kFrustumTestForLogic, ctx.r[3], plane, ctx.msr & 0x8000);
    ctx.r[3] = plane;
}

// ---- Callers ----

void fn_80060A00(guest::Ctx& ctx) {  // r3 from LR r4 with (r5, r6, r7)
    modrt::trace(kCallFrom);
    const uint32_t target = ctx.r[3], lr = ctx.r[4];
    ctx.r[3] = ctx.r[5];
    ctx.r[4] = ctx.r[6];
    ctx.r[5] = ctx.r[7];
    ctx.lr = lr;
    modrt::callGuest(ctx, target);
    note(kCallFrom, ctx.r[3], ctx.msr & 0x8000, lr);
}

void fn_80060F00(guest::Ctx& ctx) {
    modrt::trace(kEntry);
    modrt::prologue(ctx, 32);
    modrt::callHost(ctx, kTestBody);
    modrt::epilogue(ctx);
    ctx.r[3] = 0;
}

}  // namespace

GM_FUNCTION(kScreenLoad, (hooked<kHookScreenLoad, kScreenLoad>));
GM_FUNCTION(kOptionsMsg, (hooked<kHookOptionsMsg, kOptionsMsg>));
GM_FUNCTION(kPauseMainMsg, (hooked<kHookPauseMainMsg, kPauseMainMsg>));
GM_FUNCTION(kPauseAudioMsg, (hooked<kHookPauseAudioMsg, kPauseAudioMsg>));
GM_FUNCTION(kMatchCheats, (hooked<kHookMatchCheats, kMatchCheats>));
GM_FUNCTION(kMoviePlay, (hooked<kHookMoviePlay, kMoviePlay>));
GM_FUNCTION(kFrontEndLoop, (hooked<kHookFrontEndLoop, kFrontEndLoop>));
GM_FUNCTION(kInitAudioSystem, fn_80060700);
GM_FUNCTION(kCallLog, (hooked<kHookCallLog, kCallLog>));
GM_FUNCTION(kModelListDebug, (hooked<kHookModelListDebug, kModelListDebug>));
GM_FUNCTION(kCallFrom, fn_80060A00);
GM_SCENARIO("game-hooks", kEntry, fn_80060F00);

GM_FUNCTION(kSetControlChoice, fn_800FBA30);
GM_FUNCTION(kFindControl, fn_800FB1F8);
GM_FUNCTION(kBindTextTable, (noted<kBindTextTable, 3>));
GM_FUNCTION(kWidget, fn_800FB298);
GM_FUNCTION(kSetAttribute, fn_80102A3C);
GM_FUNCTION(kPrepareItem, (noted<kPrepareItem, 3>));
GM_FUNCTION(kGetY, fn_80102AFC);
GM_FUNCTION(kSetY, fn_80102BD4);
GM_FUNCTION(kPauseSwitch, (noted<kPauseSwitch, 1>));
GM_FUNCTION(kOpenPausePage, (noted<kOpenPausePage, 1>));
GM_FUNCTION(kHighlightMoved, (noted<kHighlightMoved, 1>));
GM_FUNCTION(kPauseEvent, (noted<kPauseEvent, 1>));
GM_FUNCTION(kSetUpPausePage, (noted<kSetUpPausePage, 2>));
GM_FUNCTION(kWideCullFrustum, fn_80201AEC);
GM_FUNCTION(kFrustumTestForLogic, fn_80203570);
