/*
 * Gives the editor's controls fixed integer tags from 0 to 30. The enum is unscoped, so a tag
 * converts to int without a cast, and none of its values equals kNoTag, which is -1.
 */
#pragma once

// The editor's control tags.
namespace oblanto::ui {

// Each value is written out, so adding or moving an entry does not renumber the others. A new tag
// needs a number not yet used.
enum UiTag : int {
  kTagMode = 0,
  kTagSustain = 1,
  kTagKeyboard = 2,
  kTagStatus = 3,
  kTagVolume = 4,
  kTagReverbWet = 5,
  kTagFilterCutoff = 6,
  kTagAttack = 7,
  kTagRelease = 8,
  kTagBrightness = 9,
  kTagTheme = 10,
  kTagVelocityAuto = 11,
  kTagStrum = 12,
  kTagDamperNoise = 13,
  kTagPedalNoise = 14,
  kTagInharmonicity = 15,
  kTagStringLength = 16,
  kTagStrikePoint = 17,
  kTagUnisonWidth = 18,
  kTagPageTab1 = 19,
  kTagPageTab2 = 20,
  kTagScaleCard = 21,
  kTagPanelToggle = 22,
  kTagKeyboardToggle = 23,
  kTagSettingsCard = 24,
  kTagSettingsButton = 25,
  kTagClickCatcher = 26,
  kTagFunctionCard = 27,
  kTagFunctionButton = 28,
  kTagBlurToggle = 29,
  kTagKsFusion = 30,
};

}  // namespace oblanto::ui
