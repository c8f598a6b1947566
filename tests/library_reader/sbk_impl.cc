// The reader's implementation alone, compiled as C++ with the warnings a
// C++ project turns on (old-style casts, 0 as a null pointer) as errors, by
// scripts/test-reader: with its stdio callbacks, and once more static.
#define SBK_STDIO
#define SBK_IMPLEMENTATION
#include "library_reader/sbk.h"
