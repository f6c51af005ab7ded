// The render target's aspect ratio, published by the frame loop once per pass.
#pragma once

#include <atomic>

// Width / height of the render target with wide-screen on, else 4:3 (1.3333334).
extern std::atomic<float> renderAspect;
