#pragma once

#include "keypad_editor.h"
#include "parameter_transactions.h"
#include "parameter_view.h"
#include "program_shell.h"
#include "stored_parameters.h"

#include <QTimer>

#include <array>
#include <functional>

class QGroupBox;
class QLabel;
class QPushButton;
class QScrollBar;

namespace vantrel::config {

// What the window shows once no read of the controller's settings has come
// whole, however often it was tried.
enum class ShownAfterFailedRead {
    ValuesBefore,  // what it showed before the read
    NothingRead,   // the time-out value 88 in every field: "X" on every key
};

// The keypad configuration window: the stored parameters on a picture of the
// keypad, a scroll bar for each field, and the buttons of the three
// transactions. Controls carry their names as object names.
class Form1 : public ProgramWindow, public ParameterView {
    Q_OBJECT

public:
    Form1(SerialLink &link, EventPump &pump, StoredParameters &record, QWidget *parent = nullptr);

    ParameterTransactions &transactions() { return m_transactions; }

    // The transactions' start-up, with every button enabled: run again
    // after the port failed, it finds a button as a transaction left it.
    void startUp(int portNumber);

    void showDeviceNumber(std::uint8_t value) override;
    void showCharacterDelay(std::uint8_t value) override;
    void showKeyCode(int index, std::uint8_t code) override;
    void setWindowReading(bool on) override;
    void setWindowChecking(bool on) override;
    void setControllerBusy(bool on) override;

    // Tells the user how a transaction ended, when there is something to
    // tell, without waiting for an answer; one refused beeps.
    void report(const ReadResult &result, ShownAfterFailedRead shown);
    void report(const ProgramResult &result);
    void report(const RestoreResult &result);

private:
    void createControls();
    void setTabOrderOfControls();
    void connectControls();

    void selectKey(int key);
    void setSelectedKeyCode(int code);
    void setDeviceNumber(int value);
    void setCharacterDelay(int value);

    void markKey(int key);
    void setKeyCaption(int key, std::uint8_t code);
    void runTransaction(QPushButton *button, const std::function<void()> &transaction);
    void setWindowBusy(bool on, const QString &caption);
    void showMessage(const QString &what, const QString &then);

    StoredParameters &m_record;
    ParameterTransactions m_transactions;
    KeypadEditor m_editor;
    QString m_keptCaption;
    QTimer m_programmedCaption;  // the usual caption back once it runs out

    // Each control by what it holds; its object name is the layout's
    // ("Frame1", "HScroll1" ...), by which tests and the desktop find it.
    QGroupBox *m_keypadFrame = nullptr;
    QGroupBox *m_hiddenKeyFrame = nullptr;
    std::array<QPushButton *, kKeyCount> m_keys{};
    QScrollBar *m_keyChooser = nullptr;
    QLabel *m_chosenKeyLabel = nullptr;
    QScrollBar *m_keyCodeBar = nullptr;
    QLabel *m_keyCodeLabel = nullptr;
    QScrollBar *m_deviceNumberBar = nullptr;
    QLabel *m_deviceNumberLabel = nullptr;
    QScrollBar *m_characterDelayBar = nullptr;
    QLabel *m_characterDelayLabel = nullptr;
    QPushButton *m_programSettings = nullptr;
    QPushButton *m_restoreSettings = nullptr;
    QPushButton *m_getSettings = nullptr;
};

} // namespace vantrel::config
