#pragma once

// The mono and stereo paths written the plain way: one block call after another, one
// frame at a time, exactly as the processing is defined. The machine's own paths must
// give the same bits; the differential tests hold them to it.

class TransientMachine;

bool ReferenceProcessMono(TransientMachine& m, float* samples, int count, int mode);
bool ReferenceProcessStereo(TransientMachine& m, float* samples, int count, int mode);
