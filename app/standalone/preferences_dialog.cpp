/*
 * Fills a modal form from mHost.settings and writes each choice straight back into it. The
 * constructor lays out the controls, fills them, takes a backup and only then connects the
 * reactions. A new driver or MIDI port acts on the host at once, while the other audio choices
 * wait for Apply or OK. Refilling a list fires its change signal too, so mFilling is held true
 * meanwhile and the reactions ignore it. Cancel compares the settings with the backup and rebuilds
 * the devices if they differ.
 */
#include "app/standalone/preferences_dialog.h"

#include <QComboBox>
#include <algorithm>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/standalone/app_host.h"

namespace oblanto::app {
namespace {

// The text is also the value: the reaction to mBuffer converts the chosen entry with toInt(), so
// each entry must be a plain decimal number.
const char* const kBufferSizes[] = {"32", "64", "96", "128", "192", "256", "512", "1024", "2048", "4096", "8192"};

QComboBox* makeList(const char* id, QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(id));
  box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  return box;
}

QPushButton* makeButton(const char* id, const QString& text, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(QString::fromLatin1(id));
  return b;
}

// Reads the bytes as UTF-8, which toStdString() reverses, so a MIDI port name taken back from its
// list equals the one the host supplied.
QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

PreferencesDialog::PreferencesDialog(AppHost& host, QWidget* parent) : QDialog(parent), mHost(host) {
  setWindowTitle(QStringLiteral("Preferences"));
  setModal(true);

  auto* audioBox = new QGroupBox(QStringLiteral("Audio Device Settings"), this);
  mDriver = makeList("40009", audioBox);
  mAudioIn = makeList("40010", audioBox);
  mAudioOut = makeList("40011", audioBox);
  mBuffer = makeList("40012", audioBox);
  mRate = makeList("40013", audioBox);
  mIn1 = makeList("40014", audioBox);
  mIn2 = makeList("40015", audioBox);
  mOut1 = makeList("40017", audioBox);
  mOut2 = makeList("40016", audioBox);
  mConfig = makeButton("40022", QStringLiteral("Config..."), audioBox);
  mNoDevice = new QLabel(audioBox);
  mNoDevice->setObjectName(QStringLiteral("noDeviceNotice"));
  mNoDevice->setWordWrap(true);
  mNoDevice->setStyleSheet(QStringLiteral("color: #b00000"));

  auto* audio = new QGridLayout(audioBox);
  // The last widget of each grid row advances the counter with row++, so a widget added to a row
  // must go before that one or take over the increment.
  int row = 0;
  audio->addWidget(new QLabel(QStringLiteral("Driver Type"), audioBox), row, 0);
  audio->addWidget(mDriver, row, 1);
  audio->addWidget(mConfig, row++, 2);
  audio->addWidget(new QLabel(QStringLiteral("Input Device"), audioBox), row, 0);
  audio->addWidget(mAudioIn, row++, 1, 1, 3);
  audio->addWidget(new QLabel(QStringLiteral("Output Device"), audioBox), row, 0);
  audio->addWidget(mAudioOut, row++, 1, 1, 3);
  audio->addWidget(new QLabel(QStringLiteral("Buffer Size"), audioBox), row, 0);
  audio->addWidget(mBuffer, row++, 1);
  audio->addWidget(new QLabel(QStringLiteral("Sampling Rate"), audioBox), row, 0);
  audio->addWidget(mRate, row++, 1);
  audio->addWidget(new QLabel(QStringLiteral("Input 1 (L)"), audioBox), row, 0);
  audio->addWidget(mIn1, row, 1);
  audio->addWidget(new QLabel(QStringLiteral("Input 2 (R)"), audioBox), row, 2);
  audio->addWidget(mIn2, row++, 3);
  audio->addWidget(new QLabel(QStringLiteral("Output 1 (L)"), audioBox), row, 0);
  audio->addWidget(mOut1, row, 1);
  audio->addWidget(new QLabel(QStringLiteral("Output 2 (R)"), audioBox), row, 2);
  audio->addWidget(mOut2, row++, 3);
  audio->addWidget(mNoDevice, row++, 0, 1, 4);

  auto* midiBox = new QGroupBox(QStringLiteral("MIDI Device Settings"), this);
  mMidiIn = makeList("40018", midiBox);
  mMidiOut = makeList("40019", midiBox);
  mMidiInChannel = makeList("40020", midiBox);
  mMidiOutChannel = makeList("40021", midiBox);
  auto* midi = new QGridLayout(midiBox);
  midi->addWidget(new QLabel(QStringLiteral("Input Device"), midiBox), 0, 0);
  midi->addWidget(mMidiIn, 0, 1);
  midi->addWidget(new QLabel(QStringLiteral("Input Channel"), midiBox), 0, 2);
  midi->addWidget(mMidiInChannel, 0, 3);
  midi->addWidget(new QLabel(QStringLiteral("Output Device"), midiBox), 1, 0);
  midi->addWidget(mMidiOut, 1, 1);
  midi->addWidget(new QLabel(QStringLiteral("Output Channel"), midiBox), 1, 2);
  midi->addWidget(mMidiOutChannel, 1, 3);

  mApply = makeButton("40024", QStringLiteral("Apply"), this);
  mOk = makeButton("1", QStringLiteral("OK"), this);
  mCancel = makeButton("2", QStringLiteral("Cancel"), this);
  mOk->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(mApply);
  buttons->addWidget(mOk);
  buttons->addWidget(mCancel);

  auto* top = new QVBoxLayout(this);
  top->addWidget(audioBox);
  top->addWidget(midiBox);
  top->addLayout(buttons);

  // No JACK or ALSA counterpart of a driver control panel exists.
  mConfig->setEnabled(false);
  mConfig->setToolTip(QStringLiteral(
      "The Linux audio drivers have no control panel here: set the JACK or PipeWire buffer and "
      "connections in their own tools (for example qjackctl, Helvum or qpwgraph)."));

  // fillDriverList() and fillBufferList() do not raise the flag themselves, so it is raised here
  // around all the fills.
  mFilling = true;
  fillDriverList();
  fillAudioLists();
  fillBufferList();
  fillMidiLists();
  mFilling = false;
  // Taken after the fills because fillMidiLists() may turn a vanished port into "off"; that
  // correction then does not count as an edit when Cancel compares the two.
  mHost.backup = mHost.settings;
  connectReactions();
}

void PreferencesDialog::fillDriverList() {
  mDriver->clear();
  for (int d = 0; d < kNumDrivers; ++d) mDriver->addItem(QString::fromLatin1(driverName(d)));
  // A stored driver number outside 0 to kNumDrivers - 1 leaves the list without a selection
  // instead of picking some other driver.
  const int32_t current = mHost.settings.driverType;
  mDriver->setCurrentIndex(current >= 0 && current < kNumDrivers ? current : -1);
}

// Lists the channel numbers from..to and selects the stored one by its offset: with 1..3 and a
// stored 2, index 1. A range with to below from gives an empty list, and a number outside the
// range selects nothing; the setting itself is not changed.
void PreferencesDialog::fillChannelList(QComboBox* box, int from, int to, int storedNumber) {
  box->clear();
  for (int c = from; c <= to; ++c) box->addItem(QString::number(c));
  box->setCurrentIndex(storedNumber >= from && storedNumber <= to ? storedNumber - from : -1);
}

// Rebuilds everything that depends on the chosen devices: both device lists, the channel lists,
// the common sample rates and the notice. The reactions call it again after a device change, since
// another device can have other channels and rates.
void PreferencesDialog::fillAudioLists() {
  // The earlier value is put back at the end rather than false, because the constructor calls this
  // with the flag already raised and goes on filling afterwards.
  const bool was = mFilling;
  mFilling = true;
  DeviceSettings& s = mHost.settings;
  const bool jack = mHost.audioDriver() == kDriverJack;
  const auto ins = mHost.inputDevices();
  const auto outs = mHost.outputDevices();

  auto fill = [](QComboBox* box, const std::vector<const AudioDevice*>& list, const std::string& stored) {
    box->clear();
    int match = -1;
    for (size_t i = 0; i < list.size(); ++i) {
      box->addItem(q(list[i]->name));
      // When several devices share the stored name, the first one is selected.
      if (match < 0 && list[i]->name == stored) match = static_cast<int>(i);
    }
    // The first entry when no device has the stored name.
    box->setCurrentIndex(match >= 0 ? match : (list.empty() ? -1 : 0));
  };
  fill(mAudioOut, outs, s.audioOutputDevice);
  fill(mAudioIn, ins, s.audioInputDevice);
  if (jack) {
    // One JACK device serves both directions.
    mAudioIn->setCurrentIndex(mAudioOut->currentIndex() < mAudioIn->count() ? mAudioOut->currentIndex() : -1);
  }
  // With JACK the input list only mirrors the output choice, so the user cannot change it.
  mAudioIn->setEnabled(!jack);

  // The lists were filled from ins and outs in order, so a list index is also an index into these
  // vectors; sorting or filtering the entries would break that.
  const AudioDevice* in = mAudioIn->currentIndex() >= 0 ? ins[static_cast<size_t>(mAudioIn->currentIndex())] : nullptr;
  const AudioDevice* out = mAudioOut->currentIndex() >= 0 ? outs[static_cast<size_t>(mAudioOut->currentIndex())] : nullptr;
  const int inCount = in ? static_cast<int>(in->inputChannels) : 0;
  const int outCount = out ? static_cast<int>(out->outputChannels) : 0;
  // The left channel stops one short of the device's count so that a right channel always follows
  // it: with 4 channels, left offers 1 to 3 and right 1 to 4. A device with one channel leaves the
  // left list empty.
  fillChannelList(mIn1, 1, inCount - 1, s.input1);
  fillChannelList(mIn2, 1, inCount, s.input2);
  fillChannelList(mOut1, 1, outCount - 1, s.output1);
  fillChannelList(mOut2, 1, outCount, s.output2);

  // Rates both devices support, in the input device's order (the output's alone when there
  // is no input device: the stream only plays).
  mRate->clear();
  // For example, an input with 44100, 48000 and 96000 and an output with 48000 and 44100 give
  // 44100, 48000. An input without an output gives no rates.
  std::vector<unsigned> rates;
  if (in && out) {
    for (unsigned r : in->sampleRates) {
      if (std::find(out->sampleRates.begin(), out->sampleRates.end(), r) != out->sampleRates.end()) rates.push_back(r);
    }
  } else if (out) {
    rates = out->sampleRates;
  }
  // A stored rate that the devices do not share stays in the settings, but no entry is selected.
  int rateIndex = -1;
  for (size_t i = 0; i < rates.size(); ++i) {
    mRate->addItem(QString::number(rates[i]));
    if (static_cast<int32_t>(rates[i]) == s.sampleRate) rateIndex = static_cast<int>(i);
  }
  mRate->setCurrentIndex(rateIndex);

  // The order matters: --no-io explains the missing audio before a driver failure does, and an
  // empty device list is blamed only once a driver is running.
  if (mHost.noIo()) {
    mNoDevice->setText(QStringLiteral("Started with --no-io: no audio device or MIDI port is opened."));
  } else if (!mHost.hasAudio()) {
    mNoDevice->setText(QStringLiteral("The %1 driver could not be started.").arg(QString::fromLatin1(driverName(s.driverType))));
  } else if (outs.empty()) {
    QString text = QStringLiteral("No %1 audio output device was found: nothing will sound.")
                       .arg(QString::fromLatin1(driverName(mHost.audioDriver())));
    if (mHost.audioDriver() == kDriverJack) text += QStringLiteral(" Is the JACK server (or PipeWire) running?");
    if (mHost.audioDriver() == kDriverAlsa) text += QStringLiteral(" Choose PulseAudio or JACK, or check the sound card.");
    mNoDevice->setText(text);
  } else {
    mNoDevice->clear();
  }
  mNoDevice->setVisible(!mNoDevice->text().isEmpty());
  mFilling = was;
}

void PreferencesDialog::fillBufferList() {
  mBuffer->clear();
  int selected = -1;
  for (const char* size : kBufferSizes) {
    if (QString::fromLatin1(size) == QString::number(mHost.settings.bufferSize)) selected = mBuffer->count();
    mBuffer->addItem(QString::fromLatin1(size));
  }
  mBuffer->setCurrentIndex(selected);  // none for a size that is not in the list
}

// Fills the port lists and the channel lists. A stored port that is no longer listed is replaced
// by "off" in the settings, which are then saved at once, without waiting for OK.
void PreferencesDialog::fillMidiLists() {
  const bool was = mFilling;
  mFilling = true;
  DeviceSettings& s = mHost.settings;
  bool save = false;
  auto fill = [&](QComboBox* box, const std::vector<std::string>& names, std::string& stored) {
    box->clear();
    int selected = -1;
    for (size_t i = 0; i < names.size(); ++i) {
      box->addItem(q(names[i]));
      if (names[i] == stored && selected < 0) selected = static_cast<int>(i);
    }
    if (selected < 0) {
      stored = "off";
      save = true;
      // Selects the first entry to stand for "off", so the host's name lists have to begin with
      // it.
      selected = 0;
    }
    box->setCurrentIndex(selected);
  };
  fill(mMidiIn, mHost.midiInputNames(), s.midiInputPort);
  fill(mMidiOut, mHost.midiOutputNames(), s.midiOutputPort);
  if (save) mHost.saveSettings();
  for (QComboBox* box : {mMidiInChannel, mMidiOutChannel}) {
    box->clear();
    box->addItem(QStringLiteral("all"));
    for (int c = 1; c <= 16; ++c) box->addItem(QString::number(c));
  }
  // Entry 0 is "all" and entries 1 to 16 are the channels, so the stored number is the list index
  // itself: 10 selects "10".
  mMidiInChannel->setCurrentIndex(s.midiInputChannel >= 0 && s.midiInputChannel <= 16 ? s.midiInputChannel : -1);
  mMidiOutChannel->setCurrentIndex(s.midiOutputChannel >= 0 && s.midiOutputChannel <= 16 ? s.midiOutputChannel : -1);
  mFilling = was;
}

// Rebuilds the audio driver and MIDI clients from the current settings, so driverType and the port
// names must be set before the call. Devices are enumerated after the driver is created and ports
// listed after the clients are. It makes no call to open the stream; reject() does that
// afterwards.
void PreferencesDialog::recreateDevices() {
  mHost.createAudio(mHost.settings.driverType);
  mHost.enumerateAudioDevices();
  // The MIDI clients follow the driver: JACK MIDI with JACK, the ALSA sequencer otherwise.
  mHost.createMidi();
  mHost.listMidiPorts();
  mHost.openMidiPort(AppHost::MidiDirection::Input, mHost.settings.midiInputPort);
  mHost.openMidiPort(AppHost::MidiDirection::Output, mHost.settings.midiOutputPort);
}

// Stores the driver first, because recreateDevices() reads it from the settings. The old device
// names belong to the previous driver, so the first device of each new list replaces them; an
// empty list leaves the stored name alone. Both groups are refilled last, when the new devices and
// ports are known.
void PreferencesDialog::driverChanged(int index) {
  DeviceSettings& s = mHost.settings;
  if (index < 0 || index == s.driverType) return;
  s.driverType = index;
  recreateDevices();
  const auto ins = mHost.inputDevices();
  const auto outs = mHost.outputDevices();
  if (!ins.empty()) s.audioInputDevice = ins.front()->name;
  if (!outs.empty()) s.audioOutputDevice = outs.front()->name;
  s.output1 = 1;
  s.output2 = 2;
  fillAudioLists();
  fillMidiLists();
}

void PreferencesDialog::connectReactions() {
  using Box = QComboBox;
  // Wraps each reaction in the mFilling test. The signal also fires when code changes the index,
  // and without the test a refill would run the reactions again from inside itself.
  auto on = [this](Box* box, auto fn) {
    connect(box, &Box::currentIndexChanged, this, [this, fn](int i) {
      if (!mFilling) fn(i);
    });
  };
  // The reactions keep references to these settings after this method returns, so the host must
  // outlive the dialog. Restoring the backup assigns into the same object and keeps them valid.
  DeviceSettings& s = mHost.settings;
  on(mDriver, [this](int i) { driverChanged(i); });
  on(mAudioIn, [this, &s](int i) {
    const auto ins = mHost.inputDevices();
    // The device list is fetched anew here, so the index is checked against it and not against the
    // list on screen.
    if (i < 0 || i >= static_cast<int>(ins.size())) return;
    s.audioInputDevice = ins[static_cast<size_t>(i)]->name;
    s.input1 = 1;
    s.input2 = 2;
    fillAudioLists();
  });
  on(mAudioOut, [this, &s](int i) {
    const auto outs = mHost.outputDevices();
    if (i < 0 || i >= static_cast<int>(outs.size())) return;
    s.audioOutputDevice = outs[static_cast<size_t>(i)]->name;
    s.output1 = 1;
    s.output2 = 2;
    fillAudioLists();
  });
  on(mBuffer, [this, &s](int i) {
    if (i >= 0) s.bufferSize = mBuffer->itemText(i).toInt();
  });
  on(mRate, [this, &s](int i) {
    if (i >= 0) s.sampleRate = mRate->itemText(i).toInt();
  });
  // Links a left and a right list to their two stored numbers. Index 0 on the left stores channels
  // 1 and 2 and moves the right list to index 1, which shows "2".
  auto pair = [this, on](Box* first, Box* second, int32_t& one, int32_t& two) {
    on(first, [this, second, &one, &two](int i) {
      if (i < 0) return;
      one = i + 1;
      two = i + 2;
      mFilling = true;
      second->setCurrentIndex(i + 1 < second->count() ? i + 1 : -1);
      mFilling = false;
    });
    // Puts the right list back beside the left one and stores nothing, since the left list's
    // reaction has already set both numbers.
    on(second, [this, first, second](int) {
      // The right channel always follows the left one.
      mFilling = true;
      const int want = first->currentIndex() + 1;
      second->setCurrentIndex(want < second->count() ? want : -1);
      mFilling = false;
    });
  };
  pair(mIn1, mIn2, s.input1, s.input2);
  pair(mOut1, mOut2, s.output1, s.output2);
  on(mMidiIn, [this, &s](int i) {
    if (i < 0) return;
    s.midiInputPort = mMidiIn->itemText(i).toStdString();
    // Opened at once, so a port choice takes effect before Apply; this is why Cancel has to reopen
    // the old ports.
    mHost.openMidiPort(AppHost::MidiDirection::Input, s.midiInputPort);
  });
  on(mMidiOut, [this, &s](int i) {
    if (i < 0) return;
    s.midiOutputPort = mMidiOut->itemText(i).toStdString();
    mHost.openMidiPort(AppHost::MidiDirection::Output, s.midiOutputPort);
  });
  on(mMidiInChannel, [&s](int i) {
    if (i >= 0) s.midiInputChannel = i;
  });
  on(mMidiOutChannel, [&s](int i) {
    if (i >= 0) s.midiOutputChannel = i;
  });
  // Apply calls the host even when nothing has changed, whereas OK first compares with the active
  // settings.
  connect(mApply, &QPushButton::clicked, this, [this] { mHost.chooseDevicesAndOpen(); });
  connect(mOk, &QPushButton::clicked, this, &PreferencesDialog::accept);
  connect(mCancel, &QPushButton::clicked, this, &PreferencesDialog::reject);
}

void PreferencesDialog::accept() {
  // After Apply the settings may already be the active ones; skipping the call then avoids opening
  // the stream again for nothing.
  if (!(mHost.settings == mHost.active)) mHost.chooseDevicesAndOpen();
  QDialog::accept();
}

void PreferencesDialog::reject() {
  // Closes the dialog first and restores afterwards. Driver and port choices have already acted on
  // the host, so putting the numbers back is not enough: the devices and ports are rebuilt from
  // the backup and then the stream is opened.
  QDialog::reject();
  if (mHost.settings == mHost.backup) return;
  mHost.settings = mHost.backup;
  recreateDevices();
  mHost.chooseDevicesAndOpen();
}

}  // namespace oblanto::app
