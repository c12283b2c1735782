#pragma once

// Registers the client's compiled-in assets (logo, fonts). The resources live in a
// static library, so they must be initialised explicitly. Safe to call repeatedly.
void initResources();
