/*
 * Builds the text of three Turtle documents in memory and touches no disk. describeBundle() walks
 * the parameter table and the factory presets, appending strings in statement order, while small
 * helpers turn single values into Turtle terms. The documents refer to one another by URI and
 * symbol, so groupUri(), presetUri() and the parameter identifiers serve both where a thing is
 * declared and where it is referred to. Port indices come from the same constants that the
 * run-time code switches on in connectPort().
 */
#include "plugin/lv2/bundle_description.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/param_table.h"
#include "engine/constants.h"
#include "plugin/lv2/lv2_ports.h"

namespace oblanto::lv2 {
namespace {

// Prefixes hold for one document only, so each of the three texts starts with this whole block.
constexpr const char* kPrefixes =
    "@prefix atom:  <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix log:   <http://lv2plug.in/ns/ext/log#> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix midi:  <http://lv2plug.in/ns/ext/midi#> .\n"
    "@prefix pg:    <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprop: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix time:  <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid:  <http://lv2plug.in/ns/ext/urid#> .\n\n";

// A Turtle string literal.
std::string literal(const char* text) {
  // Only quotes and backslashes are escaped; other bytes, UTF-8 included, pass through unchanged.
  // The text must hold no line break, since a Turtle literal in single double quotes cannot span
  // lines.
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    if (*p == '"' || *p == '\\') out += '\\';
    out += *p;
  }
  return out + "\"";
}

// A Turtle decimal: the shortest text that reads back as the same double, with a point.
std::string decimal(double v) {
  char buf[64];
  // to_chars ignores the locale, so the separator is a point even where the system writes a comma.
  // The shortest form of a double fits easily in 64 bytes.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, r.ptr);
  // 600 prints as "600", which Turtle would read as an integer, so it becomes "600.0". A text with
  // an exponent, such as "1e+30", is already a valid Turtle double and stays as it is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string uri(const std::string& u) { return "<" + u + ">"; }

// The parameter groups: one port group per page of the editor.
struct GroupRow {
  const char* name;    // the group text of the parameter table
  const char* symbol;  // its port-group symbol
};
// A row added here yields both the group's declaration and the membership of its ports. The name
// must match the table's group text byte for byte.
constexpr GroupRow kGroups[] = {{"输出与音色", "tone"}, {"物理与弦组", "strings"}};

const char* groupSymbol(const char* name) {
  for (const GroupRow& g : kGroups) {
    if (std::strcmp(g.name, name) == 0) return g.symbol;
  }
  // Null makes paramPort() leave out the pg:group statement, so the port is simply ungrouped.
  return nullptr;
}

std::string groupUri(const char* symbol) { return uri(std::string(kPluginUri) + "#" + symbol); }

const char* unitFor(const char* unit) {
  if (std::strcmp(unit, "dB") == 0) return "units:db";
  if (std::strcmp(unit, "%") == 0) return "units:pc";
  if (std::strcmp(unit, "Hz") == 0) return "units:hz";
  if (std::strcmp(unit, "ms") == 0) return "units:ms";
  // A unit without an LV2 counterpart here gives null, and the port then carries no units:unit.
  return nullptr;
}

// Returns the inside of one port block; the caller adds the brackets. Each statement ends in " ;",
// which Turtle also accepts before the closing bracket, so optional statements can be left out
// freely.
std::string paramPort(int i) {
  const ParamSpec& p = kParamSpecs[i];
  std::string s;
  s += "    a lv2:InputPort, lv2:ControlPort ;\n";
  // connectPort() subtracts the same kFirstParamPort to get back to i, so the table's order fixes
  // the port numbers.
  s += "    lv2:index " + std::to_string(kFirstParamPort + i) + " ;\n";
  s += "    lv2:symbol " + literal(p.identifier) + " ;\n";
  // The registered name shows the Chinese caption with the English one beside it; the short
  // name is the editor's caption.
  s += "    lv2:name " + literal(p.fullName) + " ;\n";
  s += "    lv2:shortName " + literal(p.shortName) + " ;\n";
  if (p.kind == kKindChoice) {
    // The port is declared an integer, so a default of 1.0 is written as "1" rather than through
    // decimal(). The range and the scale points are fixed, so a choice here has exactly two
    // values.
    s += "    lv2:default " + std::to_string(static_cast<int>(std::trunc(p.defaultValue))) + " ;\n";
    s += "    lv2:minimum 0 ;\n";
    s += "    lv2:maximum 1 ;\n";
    s += "    lv2:portProperty lv2:integer, lv2:enumeration ;\n";
    s += "    lv2:scalePoint [ rdfs:label \"PAD\" ; rdf:value 0 ] , [ rdfs:label \"SOLO\" ; rdf:value 1 ] ;\n";
  } else {
    s += "    lv2:default " + decimal(p.defaultValue) + " ;\n";
    s += "    lv2:minimum " + decimal(p.minValue) + " ;\n";
    s += "    lv2:maximum " + decimal(p.maxValue) + " ;\n";
    // Percentages carry "%" whatever the table's unit column says, as the framework registers them.
    const char* unit = unitFor(p.kind == kKindPercentage ? "%" : p.kind == kKindFrequency ? "Hz" : p.unit);
    if (unit) s += std::string("    units:unit ") + unit + " ;\n";
    if (p.kind == kKindFrequency) s += "    lv2:portProperty pprop:logarithmic ;\n";
  }
  if (const char* g = groupSymbol(p.group)) s += "    pg:group " + groupUri(g) + " ;\n";
  return s;
}

// Keeps the letters and digits of the first word, in lower case: "Warm Pad 2" gives "warm". Preset
// names therefore need different first words, or their URIs would coincide.
std::string presetSlug(const char* name) {
  std::string slug;
  for (const char* p = name; *p && *p != ' '; ++p) {
    // The casts matter because isalnum and tolower are undefined for negative char values, which
    // UTF-8 bytes can be.
    if (std::isalnum(static_cast<unsigned char>(*p))) slug += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  }
  return slug;
}

}  // namespace

// The index is not checked and must lie in 0 to kNumPresets - 1.
std::string presetUri(int index) { return std::string(kPresetUriPrefix) + presetSlug(kFactoryPresets[index].name); }

BundleDescription describeBundle() {
  BundleDescription d;
  const std::string plugin = uri(kPluginUri);

  // manifest.ttl
  d.manifest = kPrefixes;
  d.manifest += plugin + "\n    a lv2:Plugin, lv2:InstrumentPlugin ;\n";
  d.manifest += std::string("    lv2:binary <") + kBinaryName + "> ;\n";
  d.manifest += std::string("    rdfs:seeAlso <") + kPluginFile + "> .\n\n";
  // The manifest only names each preset and points to the presets file, so a host can list them
  // before loading their values.
  for (int i = 0; i < kNumPresets; ++i) {
    d.manifest += uri(presetUri(i)) + "\n    a pset:Preset ;\n    lv2:appliesTo " + plugin + " ;\n";
    d.manifest += std::string("    rdfs:seeAlso <") + kPresetsFile + "> .\n\n";
  }

  // oblanto-miravelle.ttl
  std::string& s = d.plugin;
  s = kPrefixes;
  // The stereo output group is declared apart from kGroups because no parameter belongs to it;
  // both audio ports refer to it below.
  s += groupUri("out") + "\n    a pg:StereoGroup, pg:OutputGroup ;\n    lv2:symbol \"out\" ;\n";
  s += "    rdfs:label \"Output\" .\n\n";
  for (const GroupRow& g : kGroups) {
    s += groupUri(g.symbol) + "\n    a pg:Group ;\n    lv2:symbol " + literal(g.symbol) + " ;\n";
    s += "    rdfs:label " + literal(g.name) + " .\n\n";
  }
  s += plugin + "\n    a lv2:Plugin, lv2:InstrumentPlugin, doap:Project ;\n";
  s += "    doap:name \"Oblanto Miravelle\" ;\n";
  s += "    doap:maintainer [ foaf:name \"Oblanto\" ] ;\n";
  s += "    lv2:minorVersion 0 ;\n    lv2:microVersion 0 ;\n";
  s += "    rdfs:comment \"A physically modelled piano: waveguide strings fitted to a stiff-string partial "
       "series, a felt hammer, body modes, tone EQ, reverb and a look-ahead limiter. The plug-in keeps no "
       "state beyond its control ports: hosts save and restore it by their values alone.\" ;\n";
  // instantiate() returns null without urid:map, hence required. Logging falls back to stderr,
  // hence optional.
  s += "    lv2:requiredFeature urid:map ;\n";
  s += "    lv2:optionalFeature lv2:hardRTCapable, log:log ;\n";

  // All ports form one Turtle object list. Each block but the last ends in "] , ", so a new port
  // must go before the freewheel block, which closes the list.
  std::string ports;
  ports += "[\n    a lv2:InputPort, atom:AtomPort ;\n    atom:bufferType atom:Sequence ;\n";
  ports += "    atom:supports midi:MidiEvent, time:Position ;\n    lv2:designation lv2:control ;\n";
  ports += "    lv2:index " + std::to_string(kPortMidiIn) + " ;\n";
  ports += std::string("    lv2:symbol ") + literal(kMidiInSymbol) + " ;\n    lv2:name \"MIDI In\" ;\n] , ";
  const struct {
    uint32_t index;
    const char* symbol;
    const char* name;
    const char* designation;
  } outs[2] = {{kPortOutLeft, kOutLeftSymbol, "Left", "pg:left"}, {kPortOutRight, kOutRightSymbol, "Right", "pg:right"}};
  for (const auto& o : outs) {
    ports += "[\n    a lv2:OutputPort, lv2:AudioPort ;\n    lv2:index " + std::to_string(o.index) + " ;\n";
    ports += std::string("    lv2:symbol ") + literal(o.symbol) + " ;\n    lv2:name " + literal(o.name) + " ;\n";
    ports += "    pg:group " + groupUri("out") + " ;\n    lv2:designation " + o.designation + " ;\n] , ";
  }
  for (int i = 0; i < kNumParams; ++i) ports += "[\n" + paramPort(i) + "] , ";
  // Used only as the port's declared maximum; run() writes the actual latency to the port.
  const int latency = kLimiterLookahead + kWrapperLatency;
  ports += "[\n    a lv2:OutputPort, lv2:ControlPort ;\n    lv2:index " + std::to_string(kPortLatency) + " ;\n";
  ports += std::string("    lv2:symbol ") + literal(kLatencySymbol) + " ;\n    lv2:name \"Latency\" ;\n";
  ports += "    lv2:designation lv2:latency ;\n    lv2:portProperty lv2:integer, pprop:notOnGUI ;\n";
  ports += "    units:unit units:frame ;\n    lv2:minimum 0 ;\n    lv2:maximum " + std::to_string(latency) + " ;\n] , ";
  ports += "[\n    a lv2:InputPort, lv2:ControlPort ;\n    lv2:index " + std::to_string(kPortFreewheel) + " ;\n";
  ports += std::string("    lv2:symbol ") + literal(kFreewheelSymbol) + " ;\n    lv2:name \"Freewheel\" ;\n";
  ports += "    lv2:designation lv2:freeWheeling ;\n";
  ports += "    lv2:portProperty lv2:toggled, pprop:notOnGUI, pprop:notAutomatic ;\n";
  ports += "    lv2:default 0 ;\n    lv2:minimum 0 ;\n    lv2:maximum 1 ;\n]";
  // Each port's block one level further in than the plug-in's own statements.
  std::string indented;
  // Line breaks inside the list are plain white space to Turtle, so the added four spaces affect
  // layout only.
  for (char ch : ports) {
    indented += ch;
    if (ch == '\n') indented += "    ";
  }
  s += "    lv2:port " + indented + " .\n";

  // presets.ttl
  d.presets = kPrefixes;
  for (int i = 0; i < kNumPresets; ++i) {
    const FactoryPreset& preset = kFactoryPresets[i];
    d.presets += uri(presetUri(i)) + "\n    a pset:Preset ;\n    lv2:appliesTo " + plugin + " ;\n";
    d.presets += "    rdfs:label " + literal(preset.name) + " ;\n    lv2:port ";
    // Each preset gives a value for every parameter, matched to its port by symbol and not by
    // index. Choice values also go through decimal(), so 1 is written as "1.0".
    for (int k = 0; k < kNumParams; ++k) {
      d.presets += std::string("[\n        lv2:symbol ") + literal(kParamSpecs[k].identifier) + " ;\n";
      d.presets += "        pset:value " + decimal(preset.values[k]) + "\n    ]";
      // With three parameters, the first two blocks would be followed by a comma and the third by
      // the full stop that ends the preset.
      d.presets += k + 1 < kNumParams ? " , " : " .\n\n";
    }
  }
  return d;
}

}  // namespace oblanto::lv2
