// The one symbol the plug-in's shared object exports.
#include <lv2/core/lv2.h>

#include "plugin/lv2/lv2_instrument.h"

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
  return index == 0 ? oblanto::lv2::pluginDescriptor() : nullptr;
}
