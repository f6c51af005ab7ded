// Dear ImGui's SDL_Renderer backend, compiled from the source that Debian's libimgui-dev ships
// with its examples (libimgui.a leaves it out).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#include "/usr/share/doc/libimgui-dev/examples/backends/imgui_impl_sdlrenderer.cpp"
#pragma GCC diagnostic pop
