#pragma once

#include "settings/SettingsSection.h"

#include <QAbstractButton>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace kelvor::app {

// The kit every settings section is built from: a titled group card, the rows
// that live in it (information, action, switch, link), a paragraph, a note, a
// divider, the panel's sidebar row and the small remove button. None of them
// owns data or reaches the backend: they show what they are given and call
// back the actions they are given. Every text is shown as plain text. Main
// thread only.

// The settings' symbols are registered with the design system's; call before
// the first lookup (the components do).
void registerSettingsSymbols();

// A group: its title in capitals over a card (`kelvorMist`, radius 10, a
// 1-point `kelvorNavy` 8 % outline) holding rows one under another.
class SettingsGroup final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsGroup(const QString& title, QWidget* parent = nullptr);

    // Takes the row; it spans the card unless `centred`.
    void addRow(QWidget* row, bool centred = false);
    void addDivider();
    [[nodiscard]] QLabel& titleLabel() const { return *title_; }
    [[nodiscard]] QWidget& card() const { return *card_; }

private:
    QLabel* title_;
    QWidget* card_;
    QVBoxLayout* rows_;
};

// The label, the value at the trailing edge (wrapping, 12 apart at least) and
// an optional caption under them.
class SettingsInfoRow final : public QWidget {
    Q_OBJECT

public:
    SettingsInfoRow(const QString& label, const QString& value, const std::optional<QString>& caption,
                    QWidget* parent = nullptr);
    [[nodiscard]] QLabel& valueLabel() const { return *value_; }
    // Absent without a caption.
    [[nodiscard]] QLabel* captionLabel() const { return caption_; }

private:
    QLabel* value_;
    QLabel* caption_ = nullptr;
};

// The capsule button of an action row: blue on white with a blue border, or
// white on red when destructive.
class SettingsCapsuleButton final : public QAbstractButton {
    Q_OBJECT

public:
    SettingsCapsuleButton(const QString& title, bool isDestructive, QWidget* parent = nullptr);
    [[nodiscard]] bool isDestructive() const { return isDestructive_; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isDestructive_;
};

// A label with an optional caption, and a capsule button that runs `action`.
class SettingsActionRow final : public QWidget {
    Q_OBJECT

public:
    SettingsActionRow(const QString& label, const std::optional<QString>& caption, const QString& actionTitle,
                      bool isDestructive, std::function<void()> action, QWidget* parent = nullptr);
    [[nodiscard]] SettingsCapsuleButton& button() const { return *button_; }
    [[nodiscard]] QLabel& label() const { return *label_; }
    [[nodiscard]] QLabel* captionLabel() const { return caption_; }

private:
    QLabel* label_;
    QLabel* caption_ = nullptr;
    SettingsCapsuleButton* button_;
};

// A switch tinted `kelvorBlue`. It shows the caller's value and never changes
// it itself: a click asks for the other position through `onToggle`.
class SettingsSwitch final : public QAbstractButton {
    Q_OBJECT

public:
    explicit SettingsSwitch(QWidget* parent = nullptr);
    [[nodiscard]] bool isOn() const { return isOn_; }
    void setOn(bool on);
    void setOnToggle(std::function<void(bool wanted)> onToggle) { onToggle_ = std::move(onToggle); }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isOn_ = false;
    std::function<void(bool)> onToggle_;
};

// A label with an optional caption and a switch bound to the caller's value;
// the switch is named after the label.
class SettingsToggleRow final : public QWidget {
    Q_OBJECT

public:
    SettingsToggleRow(const QString& label, const std::optional<QString>& caption, bool isOn,
                      std::function<void(bool wanted)> onToggle, QWidget* parent = nullptr);
    [[nodiscard]] SettingsSwitch& toggle() const { return *switch_; }

private:
    SettingsSwitch* switch_;
};

// The whole row is a button, named after its label: the label, the address
// without "https://" and an arrow; a click opens an address that parses in the
// default browser.
class SettingsLinkRow final : public QAbstractButton {
    Q_OBJECT

public:
    using Opener = std::function<void(const QUrl&)>;

    SettingsLinkRow(const QString& label, const QString& urlString, QWidget* parent = nullptr);
    [[nodiscard]] QLabel& addressLabel() const { return *address_; }
    // The browser; tests record instead.
    void setOpener(Opener opener) { opener_ = std::move(opener); }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void open() const;

    QString urlString_;
    QLabel* address_;
    Opener opener_;
};

// A paragraph of grey text with 4 of extra line spacing, padded 14.
class SettingsParagraph final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsParagraph(const QString& text, QWidget* parent = nullptr);
    [[nodiscard]] QString text() const { return text_; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

// A short note between groups: grey (`info`) or red (`warning`), wrapping.
class SettingsNote final : public QWidget {
    Q_OBJECT

public:
    enum class Tone { info, warning };
    SettingsNote(const QString& text, Tone tone, QWidget* parent = nullptr);
    [[nodiscard]] Tone tone() const { return tone_; }
    [[nodiscard]] QLabel& label() const { return *label_; }

private:
    Tone tone_;
    QLabel* label_;
};

// A 1-point line, 14 short of each end of the card.
class SettingsDivider final : public QWidget {
    Q_OBJECT

public:
    explicit SettingsDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// One section in the panel's sidebar: its symbol and title; white with a
// shadow and a hairline when selected, half-white while hovered.
class SettingsSidebarRow final : public QAbstractButton {
    Q_OBJECT

public:
    SettingsSidebarRow(SettingsSection section, bool isSelected, QWidget* parent = nullptr);
    [[nodiscard]] SettingsSection section() const { return section_; }
    [[nodiscard]] bool isSelected() const { return isSelected_; }
    void setSelected(bool selected);
    [[nodiscard]] bool isHovered() const { return isHovered_; }
    // The colour of the symbol and the title now.
    [[nodiscard]] QColor foreground() const;
    [[nodiscard]] QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    SettingsSection section_;
    bool isSelected_;
    bool isHovered_ = false;
};

// "minus.circle.fill", grey, red while hovered; tooltip and name "Remove".
class RemoveButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit RemoveButton(std::function<void()> action, QWidget* parent = nullptr);
    [[nodiscard]] bool isHovered() const { return isHovered_; }
    [[nodiscard]] QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool isHovered_ = false;
};

// The shown form of a link's address: every "https://" removed.
[[nodiscard]] QString shownAddress(const QString& urlString);

// Takes a widget off screen and out of its layout at once and deletes it
// later, so a row may go from inside its own button's click.
void discardLater(QWidget* widget);

// A plain-text label of the settings' text styles; a wrapping one takes the
// width it is given and is as tall as its lines at that width.
QLabel* settingsLabel(const QString& text, qreal size, QFont::Weight weight, const QColor& color,
                      QWidget* parent, bool wraps = false);

} // namespace kelvor::app
