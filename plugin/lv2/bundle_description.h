#pragma once

#include <string>

// The Turtle files of the LV2 bundle, written from the parameter table and the factory
// presets so that the description and the instrument cannot drift apart.
namespace oblanto::lv2 {

struct BundleDescription {
  std::string manifest;  // manifest.ttl: the plug-in, its binary and its presets
  std::string plugin;    // oblanto-miravelle.ttl: identity, features and every port
  std::string presets;   // presets.ttl: the two factory presets as LV2 presets
};

inline constexpr const char* kManifestFile = "manifest.ttl";
inline constexpr const char* kPluginFile = "oblanto-miravelle.ttl";
inline constexpr const char* kPresetsFile = "presets.ttl";

BundleDescription describeBundle();

// The URI of factory preset `index` ("urn:oblanto:miravelle:preset:ember").
std::string presetUri(int index);

}  // namespace oblanto::lv2
