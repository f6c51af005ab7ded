// PADRead of four ports with a pad and keyboard bindings each, one gamepad axis event from
// SDL through the router to the evaluators, and a port's binding-set rebuild; the host pad
// snapshot's store as the baseline. Run with SDL_VIDEODRIVER=dummy.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <memory>
#include <vector>

#include "corvane/core/log.h"
#include "corvane/input/gamepad.h"
#include "corvane/input/input.h"
#include "corvane/input/pad.h"
#include "hle/hostpad.h"
#include "tests/support/virtual_pad.h"

namespace pad = corvane::pad;
namespace in = corvane::input;

namespace {

// Built once by road() and shared by the PADRead, axis-event and rebuild benchmarks. The key
// bindings are set as defaults before PADInit, then the pads are attached, the SDL queue is pumped
// and one PADRead runs, so this start-up work stays out of the timed loops. The vector keeps the
// virtual pads alive until exit.
struct Road {
  std::vector<std::unique_ptr<testsupport::VirtualPad>> pads;
  Road() {
    corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Error);
    corvane::gamepad::initialize();
    for (uint32_t port = 0; port < 4; ++port) {
      pad::KeyboardBindings k = pad::default_keyboard(port);
      // Each port takes 22 codes in a row, 12 for buttons and then 10 for axes. Port 1 gets 26 to
      // 37 and 38 to 47, so no two ports share a key.
      for (size_t i = 0; i < 12; ++i) k.buttons[i].code = int32_t(4 + 22 * port + i);
      for (size_t i = 0; i < 10; ++i) k.axes[i].scancode = int32_t(16 + 22 * port + i);
      pad::set_default_keyboard_bindings(port, &k);
    }
    pad::PADInit();
    for (uint32_t port = 0; port < 4; ++port) {
      pad::set_keyboard_bindings_enabled(port, true);
      pads.push_back(std::make_unique<testsupport::VirtualPad>(testsupport::pad_kind("xbox360")));
    }
    // SDL announces new pads through its event queue, so the queue is emptied before the first
    // read.
    SDL_PumpEvents();
    SDL_Event ev;
    while (SDL_PollEvent(&ev) == 1) in::detail::pump_event(ev, true);
    pad::PadStatus s[4];
    pad::PADRead(s);
  }
};

Road& road() {
  static Road r;
  return r;
}

void BM_StorePadsBaseline(benchmark::State& state) {
  hostpad::PadStatus pads[4];
  for (auto _ : state) {
    hostpad::storePads(pads);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_StorePadsBaseline);

void BM_PADReadFourPortsUnchanged(benchmark::State& state) {
  road();
  pad::PadStatus s[4];
  for (auto _ : state) {
    benchmark::DoNotOptimize(pad::PADRead(s));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_PADReadFourPortsUnchanged);

void BM_AxisEventToEvaluators(benchmark::State& state) {
  road();
  SDL_Event ev;
  std::memset(&ev, 0, sizeof ev);
  ev.type = SDL_CONTROLLERAXISMOTION;
  ev.caxis.which = road().pads[0]->instance();
  ev.caxis.axis = SDL_CONTROLLER_AXIS_LEFTX;
  int16_t value = 20000;
  for (auto _ : state) {
    ev.caxis.value = value;
    // Taking two values in turn makes each event differ from the one before it.
    value = value == 20000 ? 21000 : 20000;  // a held stick that moves
    in::detail::translate_sdl_event(ev);
  }
}
BENCHMARK(BM_AxisEventToEvaluators);

void BM_BindingSetRebuild(benchmark::State& state) {
  road();
  for (auto _ : state) {
    pad::set_extra_bindings(0, {});
    // Reading the port inside the loop keeps a rebuild that is put off until the next access
    // within the timed part.
    benchmark::DoNotOptimize(&pad::port_state(0));
  }
}
BENCHMARK(BM_BindingSetRebuild);

}  // namespace
