// A ".controller" file's bytes into a controller record, as the mapping load takes them; the
// first byte picks the port an adapter file is read for.
#include <cstddef>
#include <cstdint>

#include "corvane/core/log.h"
#include "corvane/input/pad.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corvane::detail::g_log_min_level = int32_t(corvane::LogLevel::Fatal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  corvane::gamepad::Controller controller;
  controller.type = int(data[0] >> 4);
  corvane::pad::load_mapping_from(controller, int32_t(data[0] & 7) - 1, data + 1, size - 1, "fuzz.controller");
  corvane::pad::PortBindingInputs inputs;
  inputs.controller_source = 1;
  for (size_t i = 0; i < 12; ++i)
    inputs.controller_buttons[i] = {controller.mapping.buttons[i].code, controller.mapping.buttons[i].mask};
  for (size_t i = 0; i < 10; ++i) {
    const auto& a = controller.mapping.axes[i];
    inputs.controller_axes[i] = {uint32_t(a.axis), a.direction, uint32_t(a.button), a.id};
  }
  inputs.analogTriggerButtons = controller.mapping.analogTriggerButtons;
  inputs.useDeadZones = controller.mapping.useDeadZones;
  inputs.leftTriggerThreshold = controller.mapping.leftTriggerThreshold;
  (void)corvane::pad::build_binding_set(inputs, {});
  return 0;
}
