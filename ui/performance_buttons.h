/*
 * Declares four labelled buttons that differ only in their text and controller number. Each
 * override of OnToggled hands the new state to SendSwitchController, so the message is built in
 * one place.
 */
#pragma once

#include "ui/styled_button.h"

// The four performance switches: each click sends its controller with 127 (on) or 0 (off).
namespace oblanto::ui {

// Sends control change `controller` (channel 1, offset 0) with 127 or 0.
void SendSwitchController(IControl& control, int controller, bool on);

class SustainButtonControl final : public StyledButton {
 public:
  SustainButtonControl(const IRECT& bounds, const ThemePalette* palette)
      : StyledButton(bounds, palette, "延音踏板", 10.0f) {}
  // Controller 64 is MIDI's sustain pedal, which receivers read as down from 64 upwards, so 127
  // and 0 are clear of the threshold.
  void OnToggled(bool on) override { SendSwitchController(*this, 64, on); }
};

class VelocityAutoButtonControl final : public StyledButton {
 public:
  VelocityAutoButtonControl(const IRECT& bounds, const ThemePalette* palette)
      : StyledButton(bounds, palette, "力度自动", 10.0f) {}
  void OnToggled(bool on) override { SendSwitchController(*this, 77, on); }
};

class StrumButtonControl final : public StyledButton {
 public:
  StrumButtonControl(const IRECT& bounds, const ThemePalette* palette)
      : StyledButton(bounds, palette, "自动扫弦", 10.0f) {}
  void OnToggled(bool on) override { SendSwitchController(*this, 78, on); }
};

class KsFusionButtonControl final : public StyledButton {
 public:
  KsFusionButtonControl(const IRECT& bounds, const ThemePalette* palette)
      : StyledButton(bounds, palette, "融合激励", 10.0f) {}
  // Each button needs a number of its own, here 79 after 77 and 78, or two switches would send
  // identical messages.
  void OnToggled(bool on) override { SendSwitchController(*this, 79, on); }
};

}  // namespace oblanto::ui
