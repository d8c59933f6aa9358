#pragma once

// Marks the few entries a shared module exports; everything else is hidden.
#define KELIX_EXPORT extern "C" __attribute__((visibility("default")))
