/*
 * Takes the output channel count and latency from the configuration, so both can be queried before
 * the host sets anything.
 */
#include "core/framework/iplug_processor.h"

#include <cstdlib>
#include <cstring>

namespace oblanto {

IPlugProcessor::IPlugProcessor(const PluginConfig& config) {
  // "0-2": no inputs, two outputs.
  const char* dash = config.channelIO ? std::strchr(config.channelIO, '-') : nullptr;
  // Reads the number after the dash: "0-2" gives 2, and a missing string or dash also gives 2.
  mMaxOutChans = dash ? std::atoi(dash + 1) : 2;
  mOutChans.store(mMaxOutChans, std::memory_order_relaxed);
  mLatency.store(config.latency, std::memory_order_relaxed);
}

}  // namespace oblanto
