#pragma once

#include <cstdlib>

// True when the test program was started with --print-golden: golden-value tests then print
// the values they measure (to paste into the test) rather than asserting on them.
extern bool gPrintGolden;
