#pragma once

#include "account/legal/LegalDocument.h"

#include <QPointer>
#include <QWidget>
#include <optional>

namespace kelvor::app {

class LegalDocumentView;
class Preferences;
class SettingsActionRow;
class SettingsGroup;

// A sheet over the settings panel: a dimmed backdrop and, centred on it, the
// reader of one legal document, 640 × 720 (less when the window is smaller).
// Deleted by its owner. Main thread only.
class LegalDocumentSheet final : public QWidget {
    Q_OBJECT

public:
    LegalDocumentSheet(LegalDocument document, std::function<void()> onClose, QWidget* host);
    [[nodiscard]] LegalDocumentView& reader() const { return *reader_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A click on the dimmed backdrop closes the reader too.
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void()> onClose_;
    LegalDocumentView* reader_;
};

// "Legal": the three documents, each opened in the reader as a sheet over
// `sheetHost`, and the version the user accepted on this computer when one is
// stored. Main thread only; the preferences and the host outlive it.
class LegalSettingsSection final : public QWidget {
    Q_OBJECT

public:
    LegalSettingsSection(Preferences& preferences, QWidget* sheetHost, QWidget* parent = nullptr);
    ~LegalSettingsSection() override;

    void view(std::optional<LegalDocument> document);

    [[nodiscard]] const std::optional<LegalDocument>& viewing() const { return viewing_; }
    [[nodiscard]] LegalDocumentSheet* sheet() const { return sheet_; }
    [[nodiscard]] SettingsActionRow& documentRow(LegalDocument document) const;
    // Absent without a stored accepted version.
    [[nodiscard]] SettingsGroup* statusGroup() const { return status_; }

signals:
    void viewingChanged();

private:
    QWidget* sheetHost_;
    std::optional<LegalDocument> viewing_;
    QPointer<LegalDocumentSheet> sheet_;
    std::vector<SettingsActionRow*> rows_;
    SettingsGroup* status_ = nullptr;
};

} // namespace kelvor::app
