#pragma once

#include <QAbstractButton>
#include <QWidget>

class QLabel;
class QLineEdit;

namespace kelvor::app {

class RowFade;

// The round "…" button of a chat row.
class RowOptionsButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit RowOptionsButton(QWidget* parent = nullptr);
    void setMenuOpen(bool open);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool isMenuOpen_ = false;
};

// One chat thread in the sidebar: its title (plain text, one line, faded
// where it is cut) or, in rename mode, a field that takes keyboard focus at
// once. A pinned thread shows a turned pin; while the row is hovered or its
// menu is open the options button takes the pin's place (otherwise it is
// hidden and cannot be clicked). The row holds no state of its own beyond
// what the sidebar passes in and its hover: it reports clicks, crossings and
// the field's Return, Escape and loss of focus. Main thread only.
class ChatThreadRow final : public QWidget {
    Q_OBJECT

public:
    struct Appearance {
        QString title;
        bool isSelected = false;
        bool isHovered = false;
        bool isPinned = false;
        bool isRenaming = false;
        bool isMenuOpen = false;
    };

    explicit ChatThreadRow(QString id, QWidget* parent = nullptr);
    ~ChatThreadRow() override;

    // Entering rename mode loads `renameText` into the field and focuses it.
    void apply(const Appearance& appearance, const QString& renameText);

    [[nodiscard]] const QString& id() const { return id_; }
    [[nodiscard]] const Appearance& appearance() const { return appearance_; }
    [[nodiscard]] QLabel& titleLabel() const { return *title_; }
    [[nodiscard]] QLineEdit& renameField() const { return *field_; }
    [[nodiscard]] RowOptionsButton& optionsButton() const { return *options_; }
    [[nodiscard]] bool showsPin() const;
    [[nodiscard]] bool showsFade() const;

signals:
    void clicked();
    void hoverChanged(bool hovered);
    void openMenuRequested();
    void renameTextEdited(const QString& text);
    void commitRenameRequested();
    void cancelRenameRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void placeTrailingControls();

    QString id_;
    Appearance appearance_;
    QLabel* title_;
    QLineEdit* field_;
    RowFade* fade_;
    RowOptionsButton* options_;
};

} // namespace kelvor::app
