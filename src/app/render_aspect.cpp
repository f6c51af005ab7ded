/*
 * Defines the shared aspect ratio, which starts at 4:3.
 */
#include "app/render_aspect.h"

std::atomic<float> renderAspect{1.3333334f};
