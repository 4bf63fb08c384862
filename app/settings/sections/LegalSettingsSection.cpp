#include "settings/sections/LegalSettingsSection.h"

#include "account/legal/LegalDocumentView.h"
#include "design/Palette.h"
#include "platform/Preferences.h"
#include "settings/components/SettingsComponents.h"

#include <QBoxLayout>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>

namespace kelvor::app {

LegalDocumentSheet::LegalDocumentSheet(LegalDocument document, std::function<void()> onClose, QWidget* host)
    : QWidget(host), onClose_(std::move(onClose)), reader_(new LegalDocumentView(document, onClose_, this)) {
    host->installEventFilter(this);
    setGeometry(host->rect());
    reader_->setFocus();
}

bool LegalDocumentSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
    }
    return QWidget::eventFilter(watched, event);
}

void LegalDocumentSheet::mousePressEvent(QMouseEvent* event) {
    if (!reader_->geometry().contains(event->position().toPoint()) && onClose_) {
        onClose_();
    }
}

void LegalDocumentSheet::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), withOpacity(kelvorNavy(), 0.22));
}

void LegalDocumentSheet::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QSize size(std::min(640, width() - 40), std::min(720, height() - 40));
    reader_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
}

LegalSettingsSection::LegalSettingsSection(Preferences& preferences, QWidget* sheetHost, QWidget* parent)
    : QWidget(parent), sheetHost_(sheetHost) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    auto* agreements = new SettingsGroup(QStringLiteral("Agreements"), this);
    for (const LegalDocument document : allLegalDocuments) {
        if (document != allLegalDocuments.front()) {
            agreements->addDivider();
        }
        auto* row = new SettingsActionRow(title(document), std::nullopt, QStringLiteral("View"), false,
                                          [this, document] { view(document); });
        agreements->addRow(row);
        rows_.push_back(row);
    }
    column->addWidget(agreements);

    if (const auto accepted = preferences.stringValue(Preferences::legalAcceptedVersionKey)) {
        status_ = new SettingsGroup(QStringLiteral("Status"), this);
        status_->addRow(new SettingsInfoRow(QStringLiteral("Accepted version"),
                                            QString::fromStdString(*accepted), std::nullopt));
        column->addWidget(status_);
    }
}

LegalSettingsSection::~LegalSettingsSection() {
    delete sheet_.data();
}

SettingsActionRow& LegalSettingsSection::documentRow(LegalDocument document) const {
    return *rows_.at(static_cast<std::size_t>(document));
}

void LegalSettingsSection::view(std::optional<LegalDocument> document) {
    viewing_ = document;
    if (sheet_ != nullptr) {
        discardLater(sheet_);
        sheet_ = nullptr;
    }
    if (document) {
        sheet_ = new LegalDocumentSheet(
            *document, [this] { view(std::nullopt); }, sheetHost_);
        sheet_->show();
        sheet_->raise();
        sheet_->reader().setFocus();
    }
    emit viewingChanged();
}

} // namespace kelvor::app
