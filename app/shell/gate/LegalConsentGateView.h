#pragma once

#include "account/legal/LegalDocument.h"
#include "account/legal/LegalDocumentView.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

namespace kelvor::app {

class KelvorPrimaryButton;
class SymbolView;

// The consent gate: "Before you start", one row per legal document (each
// opens the reader over the gate), the agreement box and "Agree & Continue"
// (enabled only while the box is ticked) beside "Decline". It stores and
// sends nothing: it calls `onAccept` or `onDecline`. Main thread only.
class LegalConsentGateView final : public QWidget {
    Q_OBJECT

public:
    LegalConsentGateView(std::function<void()> onAccept, std::function<void()> onDecline,
                         QWidget* parent = nullptr);

    [[nodiscard]] bool agreed() const;
    [[nodiscard]] std::optional<LegalDocument> viewing() const { return viewing_; }

    [[nodiscard]] QAbstractButton& documentRow(LegalDocument document) const;
    [[nodiscard]] QAbstractButton& agreeBox() const { return *agree_; }
    [[nodiscard]] SymbolView& agreeSymbol() const { return *agreeSymbol_; }
    [[nodiscard]] KelvorPrimaryButton& acceptButton() const { return *accept_; }
    [[nodiscard]] QAbstractButton& declineButton() const { return *decline_; }
    // The open reader, if any.
    [[nodiscard]] LegalDocumentView* reader() const { return reader_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setViewing(std::optional<LegalDocument> document);
    void followAgreement();

    std::array<QAbstractButton*, 3> rows_{};
    QAbstractButton* agree_;
    SymbolView* agreeSymbol_;
    KelvorPrimaryButton* accept_;
    QAbstractButton* decline_;
    std::optional<LegalDocument> viewing_;
    QPointer<LegalDocumentView> reader_;
};

} // namespace kelvor::app
