#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "app/standalone/app_host.h"
#include "app/standalone/preferences_dialog.h"
#include "standalone_test_support.h"
#include "support/jack_session.h"

// The Preferences dialog as the user sees it: what its lists hold and select, and what the
// settings become.
namespace oblanto::app {
namespace {

using testing::DiagnosticCapture;
using testing::readFile;
using testing::TempFolder;

template <typename T>
T* control(QDialog& d, const char* id) {
  T* w = d.findChild<T*>(QString::fromLatin1(id));
  EXPECT_NE(w, nullptr) << id;
  return w;
}

std::unique_ptr<AppHost> hostWith(const TempFolder& tmp, const DeviceSettings& s) {
  SettingsFile(tmp.path()).save(s);
  AppHost::Options o;
  o.settingsFolder = tmp.path();
  auto host = std::make_unique<AppHost>(o);
  host->showMessage = [](const std::string&, const std::string&) {};
  host->init();
  return host;
}

// ALSA on a machine without a sound card: empty lists and a notice that says why.
TEST(PreferencesDialog, WithoutDevicesItSaysSoAndKeepsAnUnlistedBufferSize) {
  testing::qtApp();
  TempFolder tmp;
  DiagnosticCapture diag;
  DeviceSettings s;
  s.driverType = kDriverAlsa;
  s.bufferSize = 300;
  s.midiInputPort = "Gone Keyboard";
  auto host = hostWith(tmp, s);
  PreferencesDialog dialog(*host);
  EXPECT_EQ(dialog.windowTitle(), "Preferences");
  EXPECT_EQ(control<QComboBox>(dialog, "40009")->currentText(), "ALSA");
  EXPECT_EQ(control<QComboBox>(dialog, "40011")->count(), 0);
  QLabel* notice = dialog.findChild<QLabel*>("noDeviceNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->text().startsWith("No ALSA audio output device was found")) << notice->text().toStdString();
  QComboBox* buffer = control<QComboBox>(dialog, "40012");
  EXPECT_EQ(buffer->count(), 11);
  EXPECT_EQ(buffer->currentIndex(), -1);  // 300 is not one of the sizes
  // The gone port shows as "off", and the file says so.
  EXPECT_EQ(control<QComboBox>(dialog, "40018")->currentText(), "off");
  EXPECT_NE(readFile(tmp / "settings.ini").find("[midi]\nindev=off\n"), std::string::npos);
  EXPECT_EQ(control<QComboBox>(dialog, "40020")->itemText(0), "all");
  EXPECT_EQ(control<QComboBox>(dialog, "40020")->count(), 17);

  dialog.accept();
  EXPECT_EQ(host->settings.bufferSize, 300);  // stays until the user picks another
  buffer->setCurrentIndex(buffer->findText("128"));
  EXPECT_EQ(host->settings.bufferSize, 128);
}

// JACK: one device serves both directions, so the input list follows the output list and
// is disabled; there is no driver control panel.
TEST(PreferencesDialog, JackDisablesTheInputListAndCancelPutsTheSettingsBack) {
  testing::qtApp();
  testing::JackServer server(48000, 256);
  ASSERT_TRUE(server.running()) << server.error();
  TempFolder tmp;
  DeviceSettings s;
  s.driverType = kDriverAlsa;
  auto host = hostWith(tmp, s);
  const DeviceSettings before = host->settings;
  PreferencesDialog dialog(*host);
  QComboBox* driver = control<QComboBox>(dialog, "40009");
  ASSERT_EQ(driver->count(), 3);
  EXPECT_EQ(driver->itemText(0), "PulseAudio");
  driver->setCurrentIndex(kDriverJack);

  EXPECT_EQ(host->audioDriver(), kDriverJack);
  EXPECT_EQ(host->settings.audioOutputDevice, "system");
  QComboBox* in = control<QComboBox>(dialog, "40010");
  QComboBox* out = control<QComboBox>(dialog, "40011");
  EXPECT_FALSE(in->isEnabled());
  EXPECT_EQ(out->currentText(), "system");
  EXPECT_EQ(in->currentIndex(), out->currentIndex());
  EXPECT_EQ(control<QComboBox>(dialog, "40013")->currentText(), "");  // 44100 is not the server's rate
  QPushButton* config = control<QPushButton>(dialog, "40022");
  EXPECT_FALSE(config->isEnabled());
  EXPECT_FALSE(config->toolTip().isEmpty());
  // The channel pair moves together.
  QComboBox* out1 = control<QComboBox>(dialog, "40017");
  QComboBox* out2 = control<QComboBox>(dialog, "40016");
  EXPECT_EQ(out1->count(), 1);
  EXPECT_EQ(out2->count(), 2);
  out2->setCurrentIndex(0);
  EXPECT_EQ(out2->currentIndex(), 1);  // snaps back to the entry after output 1

  dialog.reject();
  EXPECT_EQ(host->settings, before);
  EXPECT_EQ(host->audioDriver(), kDriverAlsa);
}

}  // namespace
}  // namespace oblanto::app
