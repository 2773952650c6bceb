// Endgame tablebases: the glue between the engine's probe hook and the tablebase layer, and the
// layer's set-up calls.
#pragma once

namespace qv {

// The largest piece count (kings included) of the tables found under paths, 0 when none.
int IInitializeTb(const char* paths);
// Hands the layer its read cache; the block stays valid while probes can come.
int FTbSetCacheSize(void* buffer, unsigned long bytes);

// The engine's tablebase callback: 1 and the distance in *out when the tables know the position.
int dllEGTBProbe(char* board64, int side, int ep64, int* out);

}  // namespace qv
