#pragma once

#include <cstddef>

// The font and the two backdrop pictures compiled into the program (generated sources).
namespace oblanto {

extern const unsigned char kYozaiFont[];
extern const size_t kYozaiFontSize;
extern const unsigned char kHeroJpeg[];
extern const size_t kHeroJpegSize;
extern const unsigned char kHeroBlurJpeg[];
extern const size_t kHeroBlurJpegSize;

}  // namespace oblanto
