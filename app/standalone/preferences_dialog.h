#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

namespace oblanto::app {

class AppHost;

// The modal "Preferences" dialog: audio driver, devices, buffer size and sample rate, the
// stored channel numbers, and the MIDI ports and channels. It edits the host's edited
// settings; Apply and OK open the stream with them, Cancel puts the settings of the moment
// the dialog opened back. Each control's object name is its control number ("40009", ...).
class PreferencesDialog final : public QDialog {
 public:
  PreferencesDialog(AppHost& host, QWidget* parent = nullptr);

  void accept() override;  // OK
  void reject() override;  // Cancel, Escape or the window's close button

 private:
  void fillDriverList();
  void fillAudioLists();
  void fillBufferList();
  void fillMidiLists();
  void fillChannelList(QComboBox* box, int from, int to, int storedNumber);
  void connectReactions();
  void driverChanged(int index);
  void recreateDevices();

  AppHost& mHost;
  bool mFilling = false;
  QComboBox* mDriver;
  QComboBox* mAudioIn;
  QComboBox* mAudioOut;
  QComboBox* mBuffer;
  QComboBox* mRate;
  QComboBox* mIn1;
  QComboBox* mIn2;
  QComboBox* mOut1;
  QComboBox* mOut2;
  QComboBox* mMidiIn;
  QComboBox* mMidiOut;
  QComboBox* mMidiInChannel;
  QComboBox* mMidiOutChannel;
  QPushButton* mConfig;
  QPushButton* mApply;
  QPushButton* mOk;
  QPushButton* mCancel;
  QLabel* mNoDevice;
};

}  // namespace oblanto::app
