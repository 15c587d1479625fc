#pragma once

#include "qel_gpt_app/screens/chat_settings/qel_chat_settings_args.h"

#include <QCoroTask>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

// The chat settings page, pushed over the window: four discrete sliders for the options of
// the conversation. Save closes it with a QelChatSettingsArgs; any other way out hands back
// nothing.
class QelChatSettings : public QWidget {
    Q_OBJECT
public:
    explicit QelChatSettings(QelOpenAiChatOptions options, QWidget* parent = nullptr);

    const QelOpenAiChatOptions& options() const { return _options; }
    // The values being edited.
    int maxTokens() const { return _maxTokens; }
    double temperature() const { return _temperature; }
    double presencePenalty() const { return _presencePenalty; }
    double frequencyPenalty() const { return _frequencyPenalty; }

    // One decimal place, halves away from zero: 0.6000000000000001 -> 0.6.
    static double _toPrecission(double value);
    // The options that saving would hand back now.
    QelOpenAiChatOptions editedOptions() const;
    // Offers "Удалить всю историю": after the user confirms, clear runs (the page stays).
    void setClearHistory(std::function<void()> clear);
    QPushButton* clearHistoryButton() const { return _clearHistoryButton; }

private:
    struct Slider {
        double min;
        double max;
        int divisions;
    };

    void build();
    QWidget* _items();
    QWidget* _settingsItem(QWidget* slider, const QString& hint, const QString& title);
    QWidget* _lengthEdit();
    QWidget* _creativityEdit();
    QWidget* _presencePenaltyEdit();
    QWidget* _frequencyPenaltyEdit();
    QWidget* _slider(const QString& name, Slider range, double value, bool whole,
                     std::function<void(double)> store);
    QPushButton* _saveSettingsBtn();
    void _saveSettings();
    QWidget* _historySection();
    QCoro::Task<> _confirmClearHistory();

    QelOpenAiChatOptions _options;
    int _maxTokens = 0;
    double _temperature = 0;
    double _presencePenalty = 0;
    double _frequencyPenalty = 0;
    std::function<void()> _clearHistory;
    QWidget* _history = nullptr;
    QPushButton* _clearHistoryButton = nullptr;
};
