# The hardware sources run against the stand-in runtime of the hardware tests
# (tests/hw/fake_runtime.cpp), so interrupts, posted callbacks and the log can be observed.
set(HW_FAKE_RUNTIME_SOURCES
  ${PROJECT_SOURCE_DIR}/src/hw/gx_fifo.cpp
  ${PROJECT_SOURCE_DIR}/src/hw/gx_bridge.cpp
  ${PROJECT_SOURCE_DIR}/src/hw/interrupts.cpp
  ${PROJECT_SOURCE_DIR}/src/hw/registers.cpp
  ${PROJECT_SOURCE_DIR}/src/hw/ax_list.cpp
  ${PROJECT_SOURCE_DIR}/src/hw/ax_voice.cpp
  ${PROJECT_SOURCE_DIR}/src/hw/audio.cpp
  ${PROJECT_SOURCE_DIR}/src/hw/threads.cpp
  ${PROJECT_SOURCE_DIR}/src/hle/hostpad.cpp
  ${PROJECT_SOURCE_DIR}/src/hle/hostpad_script.cpp
  ${PROJECT_SOURCE_DIR}/src/game/gamestate.cpp
  ${PROJECT_SOURCE_DIR}/tests/hw/fake_runtime.cpp)

# The whole hardware area with what the GX bridge reads (the application's settings and render
# aspect, the game-state reader, the layer's texture-size rule), on the same stand-in runtime.
file(GLOB _hw_all_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/hw/*.cpp)
set(BRIDGE_FAKE_RUNTIME_SOURCES
  ${_hw_all_sources}
  ${PROJECT_SOURCE_DIR}/src/hle/hostpad.cpp
  ${PROJECT_SOURCE_DIR}/src/hle/hostpad_script.cpp
  ${PROJECT_SOURCE_DIR}/src/app/settings.cpp
  ${PROJECT_SOURCE_DIR}/src/app/render_aspect.cpp
  ${PROJECT_SOURCE_DIR}/src/game/gamestate.cpp
  ${PROJECT_SOURCE_DIR}/src/corvane/gx/tex_buffer_size.cpp
  ${PROJECT_SOURCE_DIR}/tests/hw/fake_runtime.cpp)
